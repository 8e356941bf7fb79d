#!/usr/bin/env bash
# Installs what building and running need, builds Dictane and starts it in the tray of the
# current desktop session.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh run
exec build/src/App/dictane "$@"
