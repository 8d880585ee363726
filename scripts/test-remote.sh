#!/usr/bin/env bash
# The remote-desktop variant of the shell: the same sources, built with the
# remote-desktop panel path into a folder of its own (build-remote/, or
# $REMOTE_BUILD_DIR), then its remote-desktop tests: the unit tests of the
# engine control and the end-to-end tests in tests/e2e/remote/ that need this
# build, inside the test harness.
#
# The panel hosts and domain are the normal build's (from $BUILD_DIR's cache,
# default build/), unless KELVO_PANEL_HOST, KELVO_SECOND_PANEL_HOST or
# KELVO_PANEL_DOMAIN are set, which the harness uses too.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
build=${REMOTE_BUILD_DIR:-$root/build-remote}
normal_cache=${BUILD_DIR:-$root/build}/CMakeCache.txt

settings=(-DKELVO_PANEL_PATH=/app/remote-desktop -DKELVO_BUILD_BENCH=OFF -DKELVO_WERROR="${KELVO_WERROR:-ON}")
for name in KELVO_PANEL_HOST KELVO_SECOND_PANEL_HOST KELVO_PANEL_DOMAIN; do
  value=${!name:-}
  if [ -z "$value" ] && [ -f "$normal_cache" ]; then
    value=$(sed -n "s/^$name:[A-Z]*=//p" "$normal_cache")
  fi
  [ -n "$value" ] && settings+=("-D$name=$value")
done

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${settings[@]}" || exit 1
cmake --build "$build" -j "${JOBS:-$(nproc)}" --target kelvo-vireo remote_unit_tests || exit 1

status=0
ctest --test-dir "$build" -R '^RemoteDesktop' --output-on-failure || status=1
KELVO_REMOTE_SHELL_BIN="$build/src/main/kelvo-vireo" \
  tests/harness/netns-run.sh -- node --test --test-concurrency=1 tests/e2e/remote/remote-build.test.mjs || status=1
exit "$status"
