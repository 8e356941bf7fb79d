#!/usr/bin/env bash
# Installs what is missing and builds Dictane into build/.
#
#   build.sh run    the program only, with the packages it needs
#   build.sh test   the program, its tests and every package they need (the default)
set -euo pipefail
cd "$(dirname "$0")/.."
set_name=${1:-test}
bash scripts/install-deps.sh "$set_name"
tests=ON
[ "$set_name" = run ] && tests=OFF
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDICTANE_BUILD_TESTS=$tests >/dev/null
# Source lists are globbed; a header added since the last build must reach moc, which the
# automoc step of CMake 3.25 does not always notice. Its own cache keeps the rerun cheap.
find build -path '*_autogen/timestamp' -delete 2>/dev/null || true
cmake --build build --parallel "${DICTANE_JOBS:-$(nproc)}"
