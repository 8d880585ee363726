#!/usr/bin/env bash
# The unit layer again, as an ordinary user: a developer runs it without
# root, where writes into read-only folders, handing files to other users and
# foreign-owned folders behave otherwise. For a run as root (CI); as any other
# user the unit layer has already run as that user and this does nothing.
#
# It reuses the build ($BUILD_DIR, default build/): ctest runs from a copy of
# the build's test lists (they name the build's programs by full path) in a
# throw-away folder owned by the user (uid $UNIT_USER_UID, default 65534),
# which also holds that user's HOME, TMPDIR and XDG_RUNTIME_DIR. When a
# folder on the way to the project is closed to the user (a clone in a 0700
# folder of root's home), the run gets a mount namespace of its own in which
# that folder is an open, empty one holding just the project's entries, at
# their usual paths (the build names them by full path). Arguments go to ctest.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${BUILD_DIR:-$root/build}" && pwd) || exit 1
uid=${UNIT_USER_UID:-65534}

if [ "$(id -u)" -ne 0 ]; then
  echo "not root: the unit layer has already run as $(id -un)"
  exit 0
fi
command -v setpriv >/dev/null || { echo "setpriv not found (util-linux)" >&2; exit 1; }

# In /tmp, which every user reaches (a TMPDIR of root's may not be).
work=$(mktemp -d /tmp/kelvo-unit-as-user.XXXXXX) || exit 1
trap 'rm -rf "$work"' EXIT
chmod 0755 "$work"
mkdir -m 0700 "$work/home" "$work/tmp" "$work/run"
(cd "$build" && find . \( -name CTestTestfile.cmake -o -name '*_include.cmake' -o -name '*_tests.cmake' \) -print0 |
  while IFS= read -r -d '' f; do
    mkdir -p "$work/ctest/$(dirname "$f")" && cp "$f" "$work/ctest/$f" || exit 1
  done) || { echo "cannot copy the test lists of $build" >&2; exit 1; }
chown -R "$uid:$uid" "$work" || exit 1

as_user=(setpriv --reuid="$uid" --regid="$uid" --clear-groups)
run_tests() {
  cd "$work/ctest" &&
    "${as_user[@]}" env HOME="$work/home" TMPDIR="$work/tmp" XDG_RUNTIME_DIR="$work/run" \
      ctest -L unit --output-on-failure "$@"
}

# The first folder on the way to the project (the project's own included)
# that the user may not search.
closed=
path=
IFS=/ read -r -a parts <<< "${root#/}"
for part in "${parts[@]}"; do
  path=$path/$part
  if ! "${as_user[@]}" test -x "$path"; then closed=$path; break; fi
done
case "$build" in "$root"|"$root"/*) ;; *)
  if [ -n "$closed" ] || ! "${as_user[@]}" test -r "$build/CMakeCache.txt"; then
    echo "uid $uid cannot reach $build, which lies outside $root" >&2
    exit 1
  fi ;;
esac
if [ -z "$closed" ]; then
  run_tests "$@"
  exit
fi

echo "uid $uid may not search $closed: running in a mount namespace where it is open"
export -f run_tests
export work uid closed root
# The mounts live and die with the namespace; the clean-up above runs outside it.
unshare --mount --propagation private -- bash -c '
  set -uo pipefail
  as_user=(setpriv --reuid="$uid" --regid="$uid" --clear-groups)
  stage=$work/stage
  mkdir -p "$stage" && mount --rbind "$closed" "$stage" || exit 1
  mount -t tmpfs -o mode=0755 tmpfs "$closed" || exit 1
  below=${root#"$closed"}
  mkdir -p -m 0755 "$closed$below" || exit 1
  for entry in "$stage$below"/* "$stage$below"/.[!.]*; do
    [ -e "$entry" ] || continue
    target=$closed$below/${entry##*/}
    if [ -d "$entry" ]; then mkdir "$target"; else : > "$target"; fi
    mount --rbind "$entry" "$target" || exit 1
  done
  run_tests "$@"
' bash "$@"
