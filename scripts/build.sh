#!/usr/bin/env bash
# Configures and builds everything into build/ (or $BUILD_DIR). Arguments
# are further CMake settings, e.g. -DKELVO_SANITIZE=ON.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELVO_WERROR="${KELVO_WERROR:-OFF}" "$@"
cmake --build "$build" -j "${BUILD_JOBS:-$(nproc)}"
