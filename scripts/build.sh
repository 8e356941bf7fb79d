#!/usr/bin/env bash
# Installs what is missing and builds Dictane and its tests into build/.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
# Source lists are globbed; a header added since the last build must reach moc, which the
# automoc step of CMake 3.25 does not always notice. Its own cache keeps the rerun cheap.
find build -path '*_autogen/timestamp' -delete 2>/dev/null || true
cmake --build build --parallel "$(nproc)"
