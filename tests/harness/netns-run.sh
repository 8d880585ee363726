#!/usr/bin/env bash
# Runs a command inside a throw-away test world: private mount, network and
# pid namespaces with their own /etc/hosts and CA bundle, the panel server on
# 443/80, Xvfb + openbox and a session bus with an unlocked Secret Service.
#
#   tests/harness/netns-run.sh [--no-x] [--no-keyring] -- CMD ARGS...
#
# Exits with CMD's status (or 125 when the environment could not be set up).
# Env knobs: KELVO_PANEL_HOST, KELVO_SECOND_PANEL_HOST, KELVO_PANEL_DOMAIN,
# PANEL_PAGES (extra page dirs for the server), HARNESS_SCREEN (WxHxD for
# Xvfb, default 1920x1080x24), HARNESS_KEEP=1 (keep $HARNESS_DIR afterwards;
# it is always kept when CMD fails).
set -uo pipefail

log() { printf '[harness] %s\n' "$*" >&2; }
die() { log "error: $*"; exit 125; }

usage() {
  cat >&2 <<'EOF'
usage: netns-run.sh [--no-x] [--no-keyring] [--] CMD ARGS...
  --no-x        do not start Xvfb/openbox (DISPLAY stays unset)
  --no-keyring  do not start the session bus and gnome-keyring
EOF
  exit 125
}

self=$(readlink -f "${BASH_SOURCE[0]}")
here=$(dirname "$self")
repo=$(cd "$here/../.." && pwd)

want_x=1
want_keyring=1
orig_args=("$@")
while [ $# -gt 0 ]; do
  case "$1" in
    --no-x) want_x=0 ;;
    --no-keyring) want_keyring=0 ;;
    --) shift; break ;;
    -h|--help) usage ;;
    -*) log "unknown option '$1' (the command goes after --)"; usage ;;
    *) break ;;  # the command, without a '--' before it
  esac
  shift
done
[ $# -gt 0 ] || { log "no command given"; usage; }

if [ "$(id -u)" -ne 0 ]; then
  die "must run as root (it creates network/mount namespaces and binds over /etc/hosts); try: sudo $0 ${orig_args[*]}"
fi

# ---------------------------------------------------------------------------
# Outside: re-exec inside fresh namespaces. With a pid namespace, everything
# left running inside dies with us, whatever CMD leaves behind.
if [ "${_KELVO_HARNESS_INNER:-}" != "$$" ]; then
  for tool in unshare ip openssl node curl mount; do
    command -v "$tool" >/dev/null || die "'$tool' not found (run scripts/setup.sh)"
  done
  # Inside the new pid namespace our bash is pid 1; that is how the inner
  # run knows it is the inner run (a nested harness run starts again here).
  exec env _KELVO_HARNESS_INNER=1 unshare --mount --net --pid --fork --kill-child \
    --mount-proc --propagation private -- "$self" "${orig_args[@]}"
fi
unset _KELVO_HARNESS_INNER

# ---------------------------------------------------------------------------
# Inside.
PANEL_HOST=${KELVO_PANEL_HOST:-app.kelvo.com}
SECOND_PANEL_HOST=${KELVO_SECOND_PANEL_HOST:-panel.kelvo.com}
PANEL_DOMAIN=${KELVO_PANEL_DOMAIN:-kelvo.com}

pids=()        # background helpers, killed in reverse order
keep_dir=${HARNESS_KEEP:-0}
HARNESS_DIR=
status=125

cleanup() {
  local i
  trap - EXIT INT TERM HUP
  for ((i=${#pids[@]}-1; i>=0; i--)); do
    kill -TERM "${pids[i]}" 2>/dev/null
  done
  for ((i=${#pids[@]}-1; i>=0; i--)); do
    # give each a moment, then insist
    for _ in 1 2 3 4 5 6 7 8 9 10; do
      kill -0 "${pids[i]}" 2>/dev/null || break
      sleep 0.1
    done
    kill -KILL "${pids[i]}" 2>/dev/null
  done
  if [ -n "$HARNESS_DIR" ] && [ -d "$HARNESS_DIR" ]; then
    if [ "$status" -ne 0 ] && [ -f "$HARNESS_DIR/panel-server.log" ]; then
      log "panel server log (tail of $HARNESS_DIR/panel-server.log):"
      tail -n 40 "$HARNESS_DIR/panel-server.log" | sed 's/^/[harness]   /' >&2
    fi
    if [ "$status" -eq 0 ] && [ "$keep_dir" != 1 ]; then
      rm -rf "$HARNESS_DIR"
    else
      log "kept $HARNESS_DIR"
    fi
  fi
  exit "$status"
}
trap cleanup EXIT
trap 'status=130; exit' INT
trap 'status=143; exit' TERM HUP

fail() { log "error: $*"; status=125; exit; }

# -- network ----------------------------------------------------------------
ip link set lo up || fail "cannot bring lo up"
# GLib's resolver (WebKit) asks with AI_ADDRCONFIG and finds no name at all
# while 127.0.0.1 is the only address.
ip addr add 127.0.0.2/8 dev lo || fail "cannot add 127.0.0.2 to lo"

HARNESS_DIR=$(mktemp -d "${TMPDIR:-/tmp}/kelvo-harness.XXXXXX") || fail "mktemp failed"
chmod 0755 "$HARNESS_DIR"

# -- certificates -------------------------------------------------------------
certs="$HARNESS_DIR/certs"
mkdir -p "$certs"
cat >"$certs/server.ext" <<EOF
basicConstraints=critical,CA:FALSE
keyUsage=critical,digitalSignature,keyEncipherment
extendedKeyUsage=serverAuth
subjectKeyIdentifier=hash
authorityKeyIdentifier=keyid,issuer
subjectAltName=DNS:$PANEL_HOST,DNS:$SECOND_PANEL_HOST,DNS:$PANEL_DOMAIN,DNS:*.$PANEL_DOMAIN,DNS:*.sub.$PANEL_DOMAIN,DNS:localhost,IP:127.0.0.1
EOF
{
  openssl req -x509 -newkey rsa:2048 -nodes -days 3 \
    -keyout "$certs/ca.key" -out "$certs/ca.pem" -subj "/CN=Kelvo Harness Test CA" \
    -addext "basicConstraints=critical,CA:TRUE" \
    -addext "keyUsage=critical,keyCertSign,cRLSign" \
    -addext "subjectKeyIdentifier=hash" &&
  openssl req -newkey rsa:2048 -nodes \
    -keyout "$certs/server.key" -out "$certs/server.csr" -subj "/CN=$PANEL_HOST" &&
  openssl x509 -req -in "$certs/server.csr" -days 2 \
    -CA "$certs/ca.pem" -CAkey "$certs/ca.key" -CAcreateserial \
    -extfile "$certs/server.ext" -out "$certs/server.pem"
} >"$certs/openssl.log" 2>&1 || { cat "$certs/openssl.log" >&2; fail "certificate generation failed"; }

# -- hosts and trust store (private mount namespace: nothing leaks out) -------
cat >"$HARNESS_DIR/hosts" <<EOF
127.0.0.1 localhost
::1 localhost ip6-localhost ip6-loopback
127.0.0.1 $PANEL_HOST
127.0.0.1 $SECOND_PANEL_HOST
127.0.0.1 $PANEL_DOMAIN
127.0.0.1 sub.$PANEL_DOMAIN
127.0.0.1 deep.sub.$PANEL_DOMAIN
127.0.0.1 other.$PANEL_DOMAIN
EOF
mount --bind "$HARNESS_DIR/hosts" /etc/hosts || fail "cannot bind-mount /etc/hosts"

bundle=/etc/ssl/certs/ca-certificates.crt
[ -f "$bundle" ] || fail "$bundle missing (install ca-certificates)"
cat "$bundle" "$certs/ca.pem" >"$certs/ca-bundle.crt"
mount --bind "$certs/ca-bundle.crt" "$bundle" || fail "cannot bind-mount $bundle"

export HARNESS_DIR PANEL_HOST SECOND_PANEL_HOST PANEL_DOMAIN
export PANEL_CONTROL="https://$PANEL_HOST/__test"
export NODE_EXTRA_CA_CERTS="$certs/ca.pem"

# -- panel server -------------------------------------------------------------
PANEL_CERT="$certs/server.pem" PANEL_KEY="$certs/server.key" PANEL_CA="$certs/ca.pem" \
  node "$here/panel-server.mjs" >"$HARNESS_DIR/panel-server.log" 2>&1 </dev/null &
server_pid=$!
pids+=("$server_pid")

ready=0
for _ in $(seq 1 100); do
  kill -0 "$server_pid" 2>/dev/null || fail "panel server exited during start"
  # no -k: this also proves OpenSSL/libcurl trusts the bind-mounted bundle
  if curl -sf -o /dev/null --max-time 2 "https://$PANEL_HOST/__test/requests" &&
     curl -sf -o /dev/null --max-time 2 "http://$PANEL_HOST/__test/requests"; then
    ready=1; break
  fi
  sleep 0.1
done
[ "$ready" = 1 ] || { curl -sS -o /dev/null "https://$PANEL_HOST/__test/requests" 2>&1 | sed 's/^/[harness]   /' >&2; fail "panel server did not answer on https://$PANEL_HOST and http://$PANEL_HOST"; }
curl -sf -o /dev/null --max-time 2 "https://sub.$PANEL_DOMAIN/__test/requests" ||
  fail "https://sub.$PANEL_DOMAIN is not trusted/reachable"

# -- X ----------------------------------------------------------------------------
if [ "$want_x" = 1 ]; then
  command -v Xvfb >/dev/null || fail "Xvfb not found (run scripts/setup.sh)"
  command -v openbox >/dev/null || fail "openbox not found (run scripts/setup.sh)"
  # X sockets stay private to this run: concurrent runs may pick the same
  # display number (lock files in /tmp are shared, their pids are not).
  mkdir -p /tmp/.X11-unix && chmod 1777 /tmp/.X11-unix 2>/dev/null
  mount -t tmpfs -o mode=1777 harness-x11 /tmp/.X11-unix || fail "cannot mount a private /tmp/.X11-unix"
  # -displayfd picks a free display and tells us which
  Xvfb -displayfd 9 -screen 0 "${HARNESS_SCREEN:-1920x1080x24}" -nolisten tcp -noreset \
    9>"$HARNESS_DIR/xvfb.display" >"$HARNESS_DIR/xvfb.log" 2>&1 </dev/null &
  xvfb_pid=$!
  pids+=("$xvfb_pid")
  for _ in $(seq 1 100); do
    [ -s "$HARNESS_DIR/xvfb.display" ] && break
    kill -0 "$xvfb_pid" 2>/dev/null || { cat "$HARNESS_DIR/xvfb.log" >&2; fail "Xvfb exited during start"; }
    sleep 0.05
  done
  dnum=$(tr -dc '0-9' <"$HARNESS_DIR/xvfb.display")
  [ -n "$dnum" ] || fail "Xvfb did not report a display"
  export DISPLAY=":$dnum"
  for _ in $(seq 1 100); do
    xdpyinfo >/dev/null 2>&1 && break
    sleep 0.05
  done
  xdpyinfo >/dev/null 2>&1 || fail "display $DISPLAY does not answer"

  HOME="$HARNESS_DIR/wm-home" openbox --sm-disable >"$HARNESS_DIR/openbox.log" 2>&1 </dev/null &
  pids+=("$!")
  wm_up=0
  for _ in $(seq 1 100); do
    if xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; then wm_up=1; break; fi
    sleep 0.05
  done
  [ "$wm_up" = 1 ] || { cat "$HARNESS_DIR/openbox.log" >&2; fail "openbox did not start"; }
else
  unset DISPLAY
fi

# -- session bus + Secret Service ---------------------------------------------------
export XDG_RUNTIME_DIR="$HARNESS_DIR/runtime"
mkdir -p "$XDG_RUNTIME_DIR" && chmod 0700 "$XDG_RUNTIME_DIR"
if [ "$want_keyring" = 1 ]; then
  for tool in dbus-daemon gnome-keyring-daemon secret-tool dbus-send; do
    command -v "$tool" >/dev/null || fail "'$tool' not found (run scripts/setup.sh)"
  done
  bus_info=$(dbus-daemon --session --fork --nopidfile --print-address=1 --print-pid=1 \
    --address="unix:path=$XDG_RUNTIME_DIR/bus" </dev/null) || fail "dbus-daemon did not start"
  export DBUS_SESSION_BUS_ADDRESS=$(sed -n 1p <<<"$bus_info")
  pids+=("$(sed -n 2p <<<"$bus_info")")

  # the keyring keeps its files under its own HOME, never the real one
  mkdir -p "$HARNESS_DIR/keyring-home"
  kr_out=$(printf pw | HOME="$HARNESS_DIR/keyring-home" XDG_DATA_HOME="$HARNESS_DIR/keyring-home/.local/share" \
    gnome-keyring-daemon --daemonize --unlock --components=secrets 2>"$HARNESS_DIR/keyring.log") ||
    { cat "$HARNESS_DIR/keyring.log" >&2; fail "gnome-keyring-daemon did not start"; }
  while IFS= read -r line; do
    case "$line" in
      *=*) export "${line?}" ;;
    esac
  done <<<"$kr_out"
  kr_pid=$(dbus-send --session --print-reply=literal --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.GetConnectionUnixProcessID string:org.freedesktop.secrets 2>/dev/null | awk '{print $2}')
  [ -n "$kr_pid" ] && pids+=("$kr_pid")

  probe="harness-probe-$$-$RANDOM"
  printf '%s' "$probe" | secret-tool store --label="harness probe" kelvo-harness "$probe" 2>"$HARNESS_DIR/secret-probe.log" ||
    { cat "$HARNESS_DIR/secret-probe.log" >&2; fail "Secret Service does not store items"; }
  got=$(secret-tool lookup kelvo-harness "$probe" 2>>"$HARNESS_DIR/secret-probe.log")
  [ "$got" = "$probe" ] || { cat "$HARNESS_DIR/secret-probe.log" >&2; fail "Secret Service lookup returned '$got'"; }
  secret-tool clear kelvo-harness "$probe" || fail "Secret Service does not clear items"
else
  unset DBUS_SESSION_BUS_ADDRESS GNOME_KEYRING_CONTROL
fi

log "ready: HARNESS_DIR=$HARNESS_DIR DISPLAY=${DISPLAY:-} bus=${DBUS_SESSION_BUS_ADDRESS:+yes}"

# -- the command ----------------------------------------------------------------------
"$@"
status=$?
[ "$status" -eq 0 ] || log "command exited with status $status"
exit "$status"
