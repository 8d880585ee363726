#!/usr/bin/env bash
# Builds the libFuzzer targets (tests/fuzz/*_fuzz.cpp) into build-fuzz/ (or
# $FUZZ_BUILD_DIR) with clang and runs each for FUZZ_SECONDS (default 60),
# side by side, from its seed corpus tests/fuzz/corpus/<target>/. New inputs
# go to a temporary folder, never into the project. A crash, a leak, a
# sanitizer report or a broken property fails the run; the input that did it
# is kept and the command that replays it is printed.
#   scripts/fuzz.sh [TARGET...]      (default: every target)
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${FUZZ_BUILD_DIR:-$root/build-fuzz}
seconds=${FUZZ_SECONDS:-60}
cxx=${FUZZ_CXX:-clang++-16}
cc=${FUZZ_CC:-clang-16}

command -v "$cxx" >/dev/null || { echo "fuzz: $cxx not found (run scripts/setup.sh)" >&2; exit 1; }
# Reports name functions and lines only with the symboliser of the same LLVM.
export ASAN_SYMBOLIZER_PATH=${ASAN_SYMBOLIZER_PATH:-$(command -v llvm-symbolizer-16 || true)}
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" -DKELVO_FUZZ=ON >/dev/null || exit 1
cmake --build "$build" -j "${BUILD_JOBS:-$(nproc)}" || exit 1

if [ $# -gt 0 ]; then
  targets=("$@")
else
  mapfile -t targets < <(cd "$root/tests/fuzz" && ls -1 ./*_fuzz.cpp | sed 's|^\./||; s|\.cpp$||')
fi
[ ${#targets[@]} -gt 0 ] || { echo "fuzz: no targets" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/kelvo-fuzz.XXXXXX") || exit 1
declare -A pid
for t in "${targets[@]}"; do
  seeds="$root/tests/fuzz/corpus/$t"
  [ -d "$seeds" ] || { echo "fuzz: $t has no seed corpus ($seeds)" >&2; rm -rf "$work"; exit 1; }
  mkdir -p "$work/$t/corpus" "$work/$t/artifacts"
  "$build/tests/fuzz/$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=8192 \
    -print_final_stats=1 -artifact_prefix="$work/$t/artifacts/" "$work/$t/corpus" "$seeds" \
    >"$work/$t/log" 2>&1 </dev/null &
  pid[$t]=$!
done

failed=()
for t in "${targets[@]}"; do
  if wait "${pid[$t]}"; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/$t/log")
    echo "fuzz $t: passed (${runs:-?} runs in ${seconds} s)"
  else
    failed+=("$t")
    echo "fuzz $t: FAILED"
    # from the sanitizer's or libFuzzer's report on
    first=$(grep -n -m1 -E 'ERROR: |property broken|runtime error|deadly signal|ALARM|out-of-memory' "$work/$t/log" | cut -d: -f1)
    sed -n "${first:-1},\$p" "$work/$t/log" | head -n 150 | sed "s|^|  [$t] |"
    for a in "$work/$t/artifacts"/*; do
      [ -e "$a" ] && echo "  [$t] replay: $build/tests/fuzz/$t $a"
    done
  fi
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz: failed targets: ${failed[*]} (inputs kept in $work)"
  exit 1
fi
rm -rf "$work"
echo "fuzz: ${#targets[@]} passed, 0 failed"
