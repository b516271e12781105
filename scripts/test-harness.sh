#!/usr/bin/env bash
# Brings up, for one test run and only on 127.0.0.1, everything the tests speak to:
#   - an sshd on a free port with a throwaway host key and a test user that signs in
#     with a key and with a password,
#   - an Xvfb display (found through -displayfd),
#   - a private D-Bus session bus with gnome-keyring's Secret Service unlocked.
# Exports what the tests need (ORV_TEST_*), runs the given command, and stops
# everything it started on the way out, whatever the command's result.
#
#   scripts/test-harness.sh -- ctest --test-dir build
set -euo pipefail

[[ "${1:-}" == "--" ]] && shift
[[ $# -gt 0 ]] || { echo "usage: $0 -- command [args...]" >&2; exit 2; }

SUDO=""
if [[ $(id -u) -ne 0 ]]; then SUDO="sudo"; fi

work=$(mktemp -d /tmp/orv-harness.XXXXXX)
chmod 0755 "$work"
pids=()

cleanup() {
  local rc=$?
  for pid in "${pids[@]}"; do
    kill "$pid" 2>/dev/null || true
  done
  # gnome-keyring daemonizes itself; find it by the private runtime directory we gave it.
  for p in /proc/[0-9]*; do
    if grep -qs -z "XDG_RUNTIME_DIR=$work/xdg-runtime" "$p/environ" 2>/dev/null; then
      kill "${p#/proc/}" 2>/dev/null || true
    fi
  done
  if [[ -f "$work/sshd.pid" ]]; then $SUDO kill "$(cat "$work/sshd.pid")" 2>/dev/null || true; fi
  sleep 0.2
  $SUDO rm -rf "$work"
  exit $rc
}
trap cleanup EXIT INT TERM

free_port() {
  python3 - <<'PY' 2>/dev/null || echo $((20000 + RANDOM % 20000))
import socket
s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1]); s.close()
PY
}

# ---- sshd and the test user -------------------------------------------------
test_user=orvtest
if ! id "$test_user" >/dev/null 2>&1; then
  $SUDO useradd --create-home --shell /bin/bash "$test_user"
fi
test_home=$(getent passwd "$test_user" | cut -d: -f6)
# The password is made once per machine and kept in a root-only file: harnesses
# that run at the same time must not change it under one another.
password_file=/var/lib/orvalis-test/password
if ! $SUDO test -s "$password_file"; then
  $SUDO mkdir -p -m 0700 "$(dirname "$password_file")"
  head -c 12 /dev/urandom | od -An -tx1 | tr -d ' \n' | sed 's/^/orv-/' | $SUDO tee "$password_file" >/dev/null
  $SUDO chmod 0600 "$password_file"
  echo "$test_user:$($SUDO cat "$password_file")" | $SUDO chpasswd
fi
test_password=$($SUDO cat "$password_file")
$SUDO mkdir -p /run/sshd && $SUDO chmod 0755 /run/sshd

ssh-keygen -q -t ed25519 -N '' -C orv-harness-host -f "$work/ssh_host_ed25519_key"
ssh-keygen -q -t ed25519 -N '' -C orv-harness-client -f "$work/id_ed25519"
mkdir -p "$work/authorized_keys"
cp "$work/id_ed25519.pub" "$work/authorized_keys/$test_user"
chmod 0644 "$work/authorized_keys/$test_user"

ssh_port=$(free_port)
cat > "$work/sshd_config" <<CFG
Port $ssh_port
ListenAddress 127.0.0.1
HostKey $work/ssh_host_ed25519_key
PidFile $work/sshd.pid
AuthorizedKeysFile $work/authorized_keys/%u
StrictModes no
UsePAM no
PubkeyAuthentication yes
PasswordAuthentication yes
KbdInteractiveAuthentication no
PermitRootLogin no
AllowUsers $test_user
X11Forwarding yes
X11UseLocalhost yes
XAuthLocation /usr/bin/xauth
AllowTcpForwarding yes
MaxSessions 64
MaxStartups 64:30:128
Subsystem sftp /usr/lib/openssh/sftp-server
LogLevel VERBOSE
CFG
$SUDO /usr/sbin/sshd -f "$work/sshd_config" -E "$work/sshd.log"
# A loaded machine starts it slowly: up to a minute before giving up.
for _ in $(seq 1 1200); do
  [[ -s "$work/sshd.pid" ]] && break
  sleep 0.05
done
[[ -s "$work/sshd.pid" ]] || { echo "harness: sshd did not start" >&2; cat "$work/sshd.log" >&2; exit 1; }

printf '[127.0.0.1]:%s %s\n' "$ssh_port" "$(cut -d' ' -f1,2 "$work/ssh_host_ed25519_key.pub")" > "$work/known_hosts"
cat > "$work/ssh_config" <<CFG
Host *
  UserKnownHostsFile $work/known_hosts
  GlobalKnownHostsFile /dev/null
  StrictHostKeyChecking yes
  IdentityAgent none
  IdentitiesOnly yes
  ConnectTimeout 10
CFG

# ---- Xvfb -------------------------------------------------------------------
mkfifo "$work/displayfd"
exec {displayfd}<>"$work/displayfd"
Xvfb -displayfd "$displayfd" -screen 0 1280x1024x24 -nolisten tcp -noreset >"$work/xvfb.log" 2>&1 &
pids+=($!)
display=""
if read -r -t 60 -u "$displayfd" display; then :; fi
exec {displayfd}>&-
[[ -n "$display" ]] || { echo "harness: Xvfb did not report a display" >&2; cat "$work/xvfb.log" >&2; exit 1; }

# ---- private D-Bus session with gnome-keyring ----------------------------------
mkdir -p "$work/xdg-runtime" "$work/xdg-data" "$work/xdg-config"
chmod 0700 "$work/xdg-runtime"
dbus_out=$(XDG_RUNTIME_DIR="$work/xdg-runtime" dbus-daemon --session --fork --print-address=1 --print-pid=1)
dbus_address=$(sed -n 1p <<<"$dbus_out")
pids+=("$(sed -n 2p <<<"$dbus_out")")
keyring_password="orv-$(head -c 8 /dev/urandom | od -An -tx1 | tr -d ' \n')"
keyring_failed() { echo "harness: gnome-keyring did not start" >&2; cat "$work/keyring.log" >&2; exit 1; }
printf '%s' "$keyring_password" | env DBUS_SESSION_BUS_ADDRESS="$dbus_address" \
  XDG_RUNTIME_DIR="$work/xdg-runtime" XDG_DATA_HOME="$work/xdg-data" XDG_CONFIG_HOME="$work/xdg-config" \
  gnome-keyring-daemon --unlock --components=secrets >"$work/keyring.env" 2>"$work/keyring.log" || keyring_failed
env DBUS_SESSION_BUS_ADDRESS="$dbus_address" \
  XDG_RUNTIME_DIR="$work/xdg-runtime" XDG_DATA_HOME="$work/xdg-data" XDG_CONFIG_HOME="$work/xdg-config" \
  gnome-keyring-daemon --start --components=secrets >>"$work/keyring.env" 2>>"$work/keyring.log" || keyring_failed

# ---- run --------------------------------------------------------------------
export ORV_TEST_HARNESS=1
export ORV_TEST_SSH_HOST=127.0.0.1
export ORV_TEST_SSH_PORT=$ssh_port
export ORV_TEST_SSH_USER=$test_user
export ORV_TEST_SSH_HOME=$test_home
export ORV_TEST_SSH_KEY=$work/id_ed25519
export ORV_TEST_SSH_PASSWORD=$test_password
export ORV_TEST_SSH_KNOWN_HOSTS=$work/known_hosts
export ORV_TEST_SSH_CONFIG=$work/ssh_config
export ORV_TEST_SSHD_LOG=$work/sshd.log
export ORV_TEST_DISPLAY=":$display"
export DISPLAY=":$display"
export DBUS_SESSION_BUS_ADDRESS=$dbus_address
export XDG_RUNTIME_DIR=$work/xdg-runtime
unset SSH_AUTH_SOCK SSH_AGENT_PID

set +e
"$@"
rc=$?
set -e
if [[ $rc -ne 0 && -n "${CI:-}" ]]; then
  echo "---- sshd log (tail) ----" >&2; $SUDO tail -n 40 "$work/sshd.log" >&2 || true
fi
exit $rc
