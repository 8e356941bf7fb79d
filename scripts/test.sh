#!/usr/bin/env bash
# Installs, builds and runs every test inside a private test session (session bus with keyring,
# Xvfb with openbox, PulseAudio with a test tone).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh test
exec scripts/test-session.sh ctest --test-dir build --output-on-failure --parallel "${DICTANE_JOBS:-$(nproc)}" "$@"
