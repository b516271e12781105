#!/usr/bin/env bash
# Starts Orvalis from a release build of this tree. The first start installs the
# missing Debian packages (as root: through sudo when run by a user) and builds
# (about a quarter of an hour on 8 cores, and it says so first);
# later starts skip both unless a package went away or a source changed, so they
# take well under a second (a few tenths more after another program's install). Orvalis itself always runs as the user who asked for
# it: started through sudo, it drops back to that user before it builds or starts.
set -euo pipefail
# Builtins only on the way to the start: under load every process costs.
here=${0%/*}
[[ $here == "$0" ]] && here=.
cd "$here/.."
self=$PWD/scripts/run-app.sh
build=build/release
# Newer than the package database and the package list: nothing to install. When
# the database changed (any program's install changes it), install-deps.sh looks at
# the packages Orvalis needs, in one query, and installs only what is missing.
packages_stamp=$build/.packages-checked
# Newer than every file of the tree: the build is up to date.
build_stamp=$build/.built

packages_checked() {
  [[ -f $packages_stamp && $packages_stamp -nt /var/lib/dpkg/status && $packages_stamp -nt scripts/install-deps.sh ]]
}

if [[ $EUID -eq 0 && -n "${SUDO_USER:-}" && "${SUDO_USER}" != root ]]; then
  # Packages are root's business; the build and the application are the user's.
  packages_checked || scripts/install-deps.sh
  uid=$(id -u "$SUDO_USER")
  session=()
  for name in DISPLAY XAUTHORITY WAYLAND_DISPLAY LANG LC_ALL LANGUAGE; do
    [[ -n "${!name:-}" ]] && session+=("$name=${!name}")
  done
  bus=
  if [[ -d /run/user/$uid ]]; then
    session+=("XDG_RUNTIME_DIR=/run/user/$uid")
    [[ -S /run/user/$uid/bus ]] && bus=unix:path=/run/user/$uid/bus
  fi
  # Without the standard socket, the bus of the session sudo was typed in: the
  # address its shell (an ancestor of this process, the user's own) was given.
  pid=$PPID
  while [[ -z $bus && $pid -gt 1 && -r /proc/$pid/environ ]]; do
    if [[ $(stat -c %u "/proc/$pid") == "$uid" ]]; then
      address=$(tr '\0' '\n' <"/proc/$pid/environ" | sed -n 's/^DBUS_SESSION_BUS_ADDRESS=//p' || true)
      address=${address%%$'\n'*}
      path=${address#unix:path=}
      path=${path%%,*}
      if [[ $address == unix:path=* && -S $path ]] || [[ $address == unix:abstract=* ]]; then
        bus=$address
      fi
    fi
    # The parent's id follows the state, after the command name in parentheses.
    stat=$(<"/proc/$pid/stat") || break
    stat=${stat##*) }
    stat=${stat#* }
    pid=${stat%% *}
  done
  if [[ -n $bus ]]; then
    session+=("DBUS_SESSION_BUS_ADDRESS=$bus")
  else
    # Left unset, the first keyring call would start a private bus of its own
    # that outlives Orvalis and reaches no keyring: point at the standard place
    # instead, where nothing answers, and say why passwords are not saved.
    echo "run-app.sh: no session bus of $SUDO_USER was found (no /run/user/$uid/bus, none in the shell that ran" \
      "sudo): saving passwords in the keyring is off for this run; Orvalis asks for them instead." >&2
    session+=("DBUS_SESSION_BUS_ADDRESS=unix:path=/run/user/$uid/bus")
  fi
  # runuser (util-linux) needs no password and sets the user's HOME.
  exec runuser -u "$SUDO_USER" -- env ORV_PACKAGES_CHECKED=1 "${session[@]}" "$self" "$@"
fi

if [[ "${ORV_PACKAGES_CHECKED:-}" == 1 ]] || ! packages_checked; then
  [[ "${ORV_PACKAGES_CHECKED:-}" == 1 ]] || scripts/install-deps.sh
  mkdir -p "$build"
  touch "$packages_stamp"
fi

if [[ ! -f $build/build.ninja ]]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DORV_BUILD_TESTS=OFF -DORV_BUILD_BENCH=OFF >/dev/null
fi
# Any file or folder of the tree newer than the last build (an edit, a new or
# removed source, a pull) sends it through the build again.
if [[ ! -f $build_stamp || ! -x $build/bin/orvalis ]] \
  || [[ -n "$(find . \( -path ./build -o -path ./.git \) -prune -o -newer "$build_stamp" -print -quit)" ]]; then
  stamp_next=$build/.building
  touch "$stamp_next"
  # ninja keeps its log from the first build on: without it, everything is built.
  if [[ ! -f $build/.ninja_log ]]; then
    echo "run-app.sh: building Orvalis for the first time; this takes about a quarter of an hour on an" \
      "8-core machine (longer with fewer cores). Later starts reuse the build."
  fi
  cmake --build "$build" --target orvalis orv-askpass
  mv "$stamp_next" "$build_stamp"
fi
exec "$build/bin/orvalis" "$@"
