#!/usr/bin/env bash
# Builds the libFuzzer targets of tools/Fuzz into build-fuzz/ (clang, AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs each for SECONDS, all at once, under nice -n 19.
#
#   fuzz.sh SECONDS [target...]   targets by name ("model-bytes" or "dictane-fuzz-model-bytes");
#                                 all by default
#
# Corpus: build-fuzz/corpus/<target> (grows from tools/Fuzz/seeds/<FileBaseName>); crashing inputs:
# build-fuzz/findings/<target>; output: build-fuzz/logs/<target>.log. Exits non-zero when a target
# found something.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:?usage: fuzz.sh SECONDS [target...]}
shift

# FuzzModelBytes.cpp -> model-bytes
target_name() {
    local base=${1#Fuzz}
    echo "$base" | sed -E 's/([A-Z]+)([A-Z][a-z])/\1-\2/g; s/([a-z0-9])([A-Z])/\1-\2/g' | tr '[:upper:]' '[:lower:]'
}

declare -A source_of
for source in tools/Fuzz/Fuzz*.cpp; do
    base=$(basename "$source" .cpp)
    [ "$base" = FuzzTargetSupport ] && continue
    source_of[$(target_name "$base")]=$base
done

targets=()
if [ $# -eq 0 ]; then
    targets=("${!source_of[@]}")
else
    for wanted in "$@"; do
        wanted=${wanted#dictane-fuzz-}
        [ -n "${source_of[$wanted]:-}" ] || { echo "no fuzz target $wanted" >&2; exit 2; }
        targets+=("$wanted")
    done
fi

CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DDICTANE_FUZZ=ON -DDICTANE_BUILD_TESTS=OFF >/dev/null
find build-fuzz -path '*_autogen/timestamp' -delete 2>/dev/null || true
cmake --build build-fuzz --parallel "${DICTANE_JOBS:-$(nproc)}" \
    --target $(printf 'dictane-fuzz-%s ' "${targets[@]}")

export ASAN_OPTIONS="detect_stack_use_after_return=1:allocator_may_return_null=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export LSAN_OPTIONS="suppressions=$PWD/scripts/lsan-suppressions.txt:print_suppressions=0"
export QT_QPA_PLATFORM=offscreen

# The time-out counts wall-clock time, and a niced run on a busy machine gets little of it: a
# model's short transcription alone takes seconds under the sanitizers.
pids=()
for target in "${targets[@]}"; do
    corpus=build-fuzz/corpus/$target
    findings=build-fuzz/findings/$target
    seeds=tools/Fuzz/seeds/${source_of[$target]}
    mkdir -p "$corpus" "$findings" build-fuzz/logs
    [ -d "$seeds" ] || seeds=
    nice -n 19 "build-fuzz/tools/Fuzz/dictane-fuzz-$target" "$corpus" $seeds \
        -max_total_time="$seconds" -timeout=300 -rss_limit_mb=3072 -print_final_stats=1 \
        -artifact_prefix="$PWD/$findings/" >"build-fuzz/logs/$target.log" 2>&1 &
    pids+=($!)
done

status=0
for i in "${!targets[@]}"; do
    target=${targets[$i]}
    if wait "${pids[$i]}"; then
        result=ok
    else
        result="FOUND (see build-fuzz/findings/$target)"
        status=1
    fi
    runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "build-fuzz/logs/$target.log" | grep -o '[0-9]*$' || echo "?")
    echo "$target: $result, $runs executions in ${seconds}s"
done
exit $status
