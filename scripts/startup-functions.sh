#!/usr/bin/env bash
# Writes app/startup-functions.txt: the program's own functions that run from its
# launch until its window has been idle for a while (the idle heap release
# included), one symbol a line, sorted. The release link places them together at
# the front of the program's code (app/CMakeLists.txt), so the idle window maps
# only those pages of the program. Run it again after start-up changed much: a
# function missing from the list only stays where the link put it anyway.
#
#   scripts/startup-functions.sh [program, default build/bench/bin/orvalis] [seconds, default 25]
#
# Runs the program under valgrind's callgrind (apt-get install valgrind) on an Xvfb
# display of its own, with settings and data folders of its own, so the user's
# library and windows play no part.
set -euo pipefail
cd "$(dirname "$0")/.."
program=${1:-build/bench/bin/orvalis}
seconds=${2:-25}
for tool in valgrind callgrind_control callgrind_annotate Xvfb; do
  command -v "$tool" >/dev/null || { echo "$tool is missing" >&2; exit 2; }
done
[[ -x $program ]] || { echo "no program at $program: build it first" >&2; exit 2; }
program=$(realpath "$program")

work=$(mktemp -d /tmp/orv-startup.XXXXXX)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT INT TERM

mkdir -p "$work/config" "$work/data" "$work/runtime"
chmod 0700 "$work/runtime"
Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp 3>"$work/display" 2>/dev/null &
pids+=($!)
for _ in $(seq 100); do [[ -s $work/display ]] && break; sleep 0.1; done
[[ -s $work/display ]] || { echo "Xvfb did not start" >&2; exit 1; }

env DISPLAY=":$(cat "$work/display")" QT_QPA_PLATFORM=xcb XDG_CONFIG_HOME="$work/config" \
  XDG_DATA_HOME="$work/data" XDG_RUNTIME_DIR="$work/runtime" ORV_RUNTIME_DIR="$work/runtime" \
  valgrind --tool=callgrind --demangle=no --callgrind-out-file="$work/profile" "$program" \
  >"$work/log" 2>&1 &
app=$!
pids=("$app" "${pids[@]}")
sleep "$seconds"
kill -0 "$app" 2>/dev/null || { cat "$work/log" >&2; echo "the program ended early" >&2; exit 1; }
callgrind_control --dump "$app" >/dev/null 2>&1
# The profile is complete once its size has stopped moving.
size=-1
for _ in $(seq 100); do
  sleep 0.5
  now=$(stat -c %s "$work/profile.1" 2>/dev/null || echo 0)
  [[ $now -gt 0 && $now -eq $size ]] && break
  size=$now
done
[[ -s $work/profile.1 ]] || { echo "no profile was written" >&2; exit 1; }

# Valgrind names the program's object only for its first section of code: the
# functions a previous list moved to the front come under "???". Both count, as
# far as they are the program's own functions. Static initialisers and main have
# sections of their own that the link already keeps together; callgrind marks a
# function's recursive calls with 'N.
nm --defined-only --format=posix "$program" | awk '$2 ~ /^[tTwW]$/ {print $1, $3}' >"$work/addresses"
awk '{print $1}' "$work/addresses" | LC_ALL=C sort -u >"$work/symbols"
callgrind_annotate --threshold=100 --show-percs=no "$work/profile.1" \
  | sed -n "s#^ *[0-9,]\\+ \\+???:\\([^ ]*\\) \\[\\($program\\|???\\)\\]\$#\\1#p" \
  | sed "s/'[0-9]*\$//" \
  | grep -v -E '^(main|_GLOBAL__sub_I_.*)$' \
  | LC_ALL=C sort -u | LC_ALL=C comm -12 - "$work/symbols" >"$work/ran"
# A function's section is named after one of its names: a constructor called
# through its complete-object name (C1) lives in the section of its base-object
# name (C2) when the two are one body. Every name of a body that ran is listed.
awk 'NR == FNR {ran[$1] = 1; next} {names[$2] = names[$2] " " $1; if ($1 in ran) hit[$2] = 1}
     END {for (a in hit) {n = split(names[a], list, " "); for (i = 1; i <= n; i++) print list[i]}}' \
  "$work/ran" "$work/addresses" | LC_ALL=C sort -u >"$work/functions"
count=$(wc -l <"$work/functions")
[[ $count -gt 0 ]] || { echo "no function of $program ran" >&2; exit 1; }
cp "$work/functions" app/startup-functions.txt
echo "app/startup-functions.txt: $count functions"
