#!/usr/bin/env bash
# Installs, with apt-get, whatever Debian 12 packages are missing for building
# Orvalis (and, with --tests, for running its tests). Safe to run again.
set -euo pipefail

# At run time: ssh itself, the icons and fonts the window draws with, Qt's own
# dialog texts in Russian; xvfb and xauth for X11 forwarding, xdg-utils for opening
# links and folders in the desktop's programs, fonts-noto-cjk so that Chinese,
# Japanese and Korean names and output show as text, not boxes.
runtime=(openssh-client adwaita-icon-theme fonts-dejavu-core qt6-translations-l10n
         xvfb xauth xdg-utils fonts-noto-cjk)
build=(g++ cmake ninja-build ccache pkg-config qt6-base-dev qt6-base-dev-tools qcoro-qt6-dev
       libicu-dev libfontconfig-dev libvterm-dev libsecret-1-dev libxkbcommon-dev libxkbcommon-x11-dev libxcb1-dev
       librsvg2-bin)
tests=(libgtest-dev libgmock-dev openssh-server openssh-sftp-server x11-apps x11-utils xterm
       gnome-keyring libsecret-tools dbus dbus-x11 python3 procps locales
       clang-14 libclang-rt-14-dev desktop-file-utils clang-format-14
       # xclip: a real X client that copies and pastes both ways, for the clipboard bridge's tests
       xclip
       # rxvt-unicode, stterm: the terminals bench/terminal measures beside ours
       rxvt-unicode stterm
       # openbox: a real window manager on the test display, for frames, minimise and focus;
       # xdotool: input through the X server, where synthetic Qt events would hide a fault
       openbox xdotool
       # qt6-gtk-platformtheme, xsettingsd: a GTK desktop's theme (Adwaita-dark) given to
       # the application as a user's desktop gives it, and switched while it runs
       qt6-gtk-platformtheme xsettingsd)

want=("${runtime[@]}" "${build[@]}")
[[ "${1:-}" == "--tests" ]] && want+=("${tests[@]}")

# One look at the package database for all of them: a query per package costs
# seconds on a busy machine, and scripts/run-app.sh runs this whenever any
# program's install changed the database.
declare -A installed=()
while IFS='|' read -r status pkg; do
  [[ $status == ii* ]] && installed[$pkg]=1
done < <(dpkg-query -W -f='${db:Status-Abbrev}|${Package}\n' "${want[@]}" 2>/dev/null || true)
missing=()
for pkg in "${want[@]}"; do
  [[ -n "${installed[$pkg]:-}" ]] || missing+=("$pkg")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

SUDO=""
[[ $(id -u) -ne 0 ]] && SUDO="sudo"
echo "Installing: ${missing[*]}"
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
