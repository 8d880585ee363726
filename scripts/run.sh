#!/usr/bin/env bash
# Sets up the machine, builds the shell and starts it. Arguments go to the shell.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
[ "${SKIP_SETUP:-0}" = 1 ] || bash "$root/scripts/setup.sh"
bash "$root/scripts/build.sh"
exec "${BUILD_DIR:-$root/build}/src/main/kelvo-vireo" "$@"
