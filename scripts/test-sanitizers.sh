#!/usr/bin/env bash
# Builds Dictane and its tests with AddressSanitizer and UndefinedBehaviorSanitizer into
# build-asan/ and runs the unit-labelled tests there, inside the private test session. A heap
# error, a leak or undefined behaviour fails the test it happens in.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh test

sanitize="-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined"
export ASAN_OPTIONS="detect_stack_use_after_return=1:strict_init_order=1:check_initialization_order=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export LSAN_OPTIONS="suppressions=$PWD/scripts/lsan-suppressions.txt:print_suppressions=0"
# Qt Quick draws without a GPU here.
export QT_QUICK_BACKEND=software

cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDICTANE_BUILD_TESTS=ON \
    -DCMAKE_CXX_FLAGS="$sanitize" -DCMAKE_C_FLAGS="$sanitize" \
    -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" >/dev/null
find build-asan -path '*_autogen/timestamp' -delete 2>/dev/null || true
cmake --build build-asan --parallel "${DICTANE_JOBS:-$(nproc)}"
exec scripts/test-session.sh ctest --test-dir build-asan -L unit --output-on-failure \
    --parallel "${DICTANE_JOBS:-$(nproc)}" "$@"
