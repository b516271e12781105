#!/usr/bin/env bash
# Writes PNG screenshots of the main window (light and dark: the empty state, a
# running local shell, a shell that ended with "exit 3", a refused ssh connection,
# one that failed to start, one still connecting, the session editor over the
# window and with each of its sections open, the icon picker, the settings window
# in English and Russian, a tab strip with more tabs than fit, a Russian local
# shell with its welcome card; the server-status bar with this machine's figures
# and each of its popovers, in English and Russian, and at the window's narrowest;
# the status bar with file systems at 50, 85 and 95 per cent (plain, orange, red);
# the file panel after a live switch of the language to Russian and back;
# the About box; remote editor windows in three languages over a local SFTP server;
# the file browser panel not connected, waiting and connected with its search bar,
# running and failed transfers and the tree's context menu, in English and Russian;
# after a lost connection; and, under the test harness, connecting over ssh, with
# search results, the password question of a real sign-in and the tab after it was
# cancelled, and asked again after a wrong password); an editor's find bar after a
# switch to Russian, an editor's Edit menu and its close question with a long title in
# English and Russian, the sidebar's Settings button, and the narrowest alerts with
# the longest titles in openbox's title bars when it is installed; faint and plain text
# in a local shell, and under the harness the banner after a changed host key; a Czech
# file read in ISO-8859-2 and the editor's changed-on-the-server question, and the
# empty state's Recent list in a narrow window, in English and Russian) to OUTDIR,
# without a desktop.
# For the ssh pictures run it under the harness:
#   scripts/test-harness.sh -- scripts/screenshots.sh OUTDIR
#
#   scripts/screenshots.sh OUTDIR
#
# Runs everything under an X server of its own (never the desktop's) with a
# throwaway home, XDG folders, defaults file and a small generated library, and
# stops what it started. Builds its own program in build/screenshots unless
# ORV_SCREENSHOT_BUILD names an existing build directory to use instead.
set -euo pipefail

if [[ $# -ne 1 ]]; then
    echo "usage: $0 OUTDIR" >&2
    exit 2
fi
out=$1
mkdir -p "$out"
out=$(cd "$out" && pwd)

cd "$(dirname "$0")/.."
build=${ORV_SCREENSHOT_BUILD:-build/screenshots}
if [[ ! -f "$build/build.ninja" ]]; then
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORV_BUILD_BENCH=OFF >/dev/null
fi
cmake --build "$build" --target orv_screenshots -j "${ORV_BUILD_JOBS:-4}"

for tool in Xvfb; do
    command -v "$tool" >/dev/null || { echo "$tool is missing (scripts/install-deps.sh installs it)" >&2; exit 1; }
done

scratch=$(mktemp -d "${TMPDIR:-/tmp}/orv-screenshots.XXXXXX")
xvfb_pid=
driver_pid=
cleanup() {
    if [[ -n "$driver_pid" ]]; then
        kill "$driver_pid" 2>/dev/null || true
        wait "$driver_pid" 2>/dev/null || true
    fi
    if [[ -n "$xvfb_pid" ]]; then
        kill "$xvfb_pid" 2>/dev/null || true
        wait "$xvfb_pid" 2>/dev/null || true
    fi
    rm -rf "$scratch"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# Xvfb picks a free display and writes its number to the descriptor it is given.
mkfifo "$scratch/displayfd"
exec {display_fd}<>"$scratch/displayfd"
Xvfb -displayfd "$display_fd" -screen 0 1600x1000x24 -nolisten tcp -noreset >"$scratch/xvfb.log" 2>&1 &
xvfb_pid=$!
display=
if read -r -t 20 -u "$display_fd" display; then :; fi
exec {display_fd}>&-
if [[ -z "$display" ]]; then
    echo "Xvfb did not report a display" >&2
    cat "$scratch/xvfb.log" >&2
    exit 1
fi

# The harness's sshd and test user, when this runs under scripts/test-harness.sh.
harness_env=()
while IFS= read -r name; do
    harness_env+=("$name=${!name}")
done < <(compgen -e | grep '^ORV_TEST_' || true)

mkdir -p "$scratch/home" "$scratch/runtime"
chmod 700 "$scratch/runtime"
# No session bus and no agent of the user's: the program uses an in-memory keychain.
env -i \
    PATH="$PATH" \
    DISPLAY=":$display" \
    QT_QPA_PLATFORM=xcb \
    HOME="$scratch/home" \
    XDG_RUNTIME_DIR="$scratch/runtime" \
    LANG=C.UTF-8 \
    TMPDIR="$scratch" \
    SHELL=/bin/sh \
    ORV_SHOT_WM="${ORV_SHOT_WM-openbox}" \
    ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=0}" \
    "${harness_env[@]}" \
    "$build/bin/orv_screenshots" "$out" &
driver_pid=$!
# Waiting in the background lets a signal to this script stop the program too.
status=0
wait "$driver_pid" || status=$?
driver_pid=
if [[ $status -ne 0 ]]; then
    echo "some screenshots could not be taken (exit status $status)" >&2
    exit "$status"
fi
echo "screenshots written to $out"
