#!/usr/bin/env bash
# Installs, builds and starts Dictane in the tray of the current desktop session.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
exec build/src/App/dictane "$@"
