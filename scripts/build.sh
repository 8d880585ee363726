#!/usr/bin/env bash
# Configures and builds everything into build/ (or $BUILD_DIR). Arguments
# are further CMake settings, e.g. -DKELVO_SANITIZE=ON. KELVO_WERROR=ON|OFF
# sets the warnings-as-errors switch; unset, the build keeps what it had.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo ${KELVO_WERROR:+-DKELVO_WERROR="$KELVO_WERROR"} "$@"
cmake --build "$build" -j "${BUILD_JOBS:-$(nproc)}"
