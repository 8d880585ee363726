#!/usr/bin/env bash
# Sets up the machine, builds, and runs every layer of tests:
#   unit          ctest -L unit
#   unit-as-user  the same as uid 65534 when run as root (scripts/test-unit-as-user.sh)
#   bridge        node --test bridge/
#   integration   ctest -L integration, inside the test harness
#   e2e           node --test tests/e2e, inside the harness
#   remote-desktop  the remote-desktop build (build-remote/) and its tests
#   sanitizers    the unit and integration layers again, built with
#                 AddressSanitizer + UndefinedBehaviorSanitizer (build-asan/)
#   fuzz          every libFuzzer target for FUZZ_SECONDS (default 60) each,
#                 side by side (scripts/fuzz.sh, build-fuzz/)
# Each layer runs even when an earlier one failed; the exit status is non-zero
# when any failed. SKIP_SETUP=1 skips the package setup.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
build=${BUILD_DIR:-$root/build}
asan=${SANITIZE_BUILD_DIR:-$root/build-asan}
export BUILD_DIR=$build
[ "${SKIP_SETUP:-0}" = 1 ] || bash scripts/setup.sh || exit 1
node_major=$(node --version 2>/dev/null | sed -n 's/^v\([0-9]*\).*/\1/p')
[ "${node_major:-0}" -ge 20 ] || { echo "the tests need Node.js 20 or later (found: $(node --version 2>/dev/null || echo none))" >&2; exit 1; }
KELVO_WERROR=${KELVO_WERROR:-ON} bash scripts/build.sh || exit 1

failed=()
layer() {
  local name=$1; shift
  echo "==== $name"
  if "$@"; then echo "==== $name: passed"; else echo "==== $name: FAILED"; failed+=("$name"); fi
}
jobs=$(nproc)
harness=tests/harness/netns-run.sh
# The panel server also serves each end-to-end area's own pages folder.
PANEL_PAGES=$(find "$root/tests/e2e" -mindepth 2 -maxdepth 2 -type d -name pages | sort | paste -sd: -)
export PANEL_PAGES
# The end-to-end tests run the programs of this build, wherever it lies.
e2e_bins=(KELVO_SHELL_BIN="$build/src/main/kelvo-vireo" RUNTIME_E2E_APP="$build/tests/e2e/runtime/runtime_e2e_app")
# Warnings are errors in the plain build; the sanitizers make GCC warn
# wrongly (e.g. -Wrestrict in inlined string code), so not here.
sanitize_build=(env BUILD_DIR="$asan" KELVO_WERROR=OFF bash scripts/build.sh -DKELVO_SANITIZE=ON -DKELVO_BUILD_BENCH=OFF)
sanitized=(env ASAN_OPTIONS=detect_leaks=1:detect_stack_use_after_return=1:strict_string_checks=1
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 ASAN_SYMBOLIZER_PATH="$(command -v llvm-symbolizer-16)")

layer unit ctest --test-dir "$build" -L unit --output-on-failure -j "$jobs"
layer unit-as-user bash scripts/test-unit-as-user.sh -j "$jobs"
layer bridge node --test bridge/
layer integration $harness -- ctest --test-dir "$build" -L integration --output-on-failure -j 1
layer e2e env "${e2e_bins[@]}" $harness -- node --test --test-concurrency=1 tests/e2e/
layer remote-desktop bash scripts/test-remote.sh
layer sanitizer-build "${sanitize_build[@]}"
layer sanitizer-unit "${sanitized[@]}" ctest --test-dir "$asan" -L unit --output-on-failure -j "$jobs"
layer sanitizer-integration "${sanitized[@]}" $harness -- ctest --test-dir "$asan" -L integration --output-on-failure -j 1
layer fuzz bash scripts/fuzz.sh

if [ ${#failed[@]} -gt 0 ]; then
  echo "failed layers: ${failed[*]}"
  exit 1
fi
echo "all test layers passed"
