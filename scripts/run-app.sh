#!/usr/bin/env bash
# Starts Orvalis from a release build of this tree. The first start installs the
# missing Debian packages (as root: through sudo when run by a user) and builds;
# later starts skip both unless a package went away or a source changed, so they
# take well under a second. Orvalis itself always runs as the user who asked for
# it: started through sudo, it drops back to that user before it builds or starts.
set -euo pipefail
# Builtins only on the way to the start: under load every process costs.
here=${0%/*}
[[ $here == "$0" ]] && here=.
cd "$here/.."
self=$PWD/scripts/run-app.sh
build=build/release
# Newer than the package database and the package list: nothing to install.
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
  if [[ -d /run/user/$uid ]]; then
    session+=("XDG_RUNTIME_DIR=/run/user/$uid")
    [[ -S /run/user/$uid/bus ]] && session+=("DBUS_SESSION_BUS_ADDRESS=unix:path=/run/user/$uid/bus")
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
  cmake --build "$build" --target orvalis orv-askpass
  mv "$stamp_next" "$build_stamp"
fi
exec "$build/bin/orvalis" "$@"
