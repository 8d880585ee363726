#!/usr/bin/env bash
# Sets up the machine, builds, and runs every layer of tests:
# unit (ctest -L unit), bridge (node --test), integration (ctest -L integration,
# inside the test harness) and end to end (node --test tests/e2e, inside the harness).
# Each layer runs even when an earlier one failed; the exit status is non-zero
# when any failed.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
build=${BUILD_DIR:-$root/build}
export BUILD_DIR=$build
[ "${SKIP_SETUP:-0}" = 1 ] || bash scripts/setup.sh || exit 1
KELVO_WERROR=${KELVO_WERROR:-ON} bash scripts/build.sh || exit 1

failed=()
layer() {
  local name=$1; shift
  echo "==== $name"
  if "$@"; then echo "==== $name: passed"; else echo "==== $name: FAILED"; failed+=("$name"); fi
}
jobs=$(nproc)
layer unit ctest --test-dir "$build" -L unit --output-on-failure -j "$jobs"
layer bridge node --test bridge/
layer integration tests/harness/netns-run.sh -- ctest --test-dir "$build" -L integration --output-on-failure -j 1
# The panel server also serves each end-to-end area's own pages folder.
PANEL_PAGES=$(find "$root/tests/e2e" -mindepth 2 -maxdepth 2 -type d -name pages | sort | paste -sd: -)
export PANEL_PAGES
layer e2e tests/harness/netns-run.sh -- node --test --test-concurrency=1 tests/e2e/
layer remote-desktop bash scripts/test-remote.sh

if [ ${#failed[@]} -gt 0 ]; then
  echo "failed layers: ${failed[*]}"
  exit 1
fi
echo "all test layers passed"
