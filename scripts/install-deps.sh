#!/usr/bin/env bash
# Installs the Debian packages the suite builds and tests with, when any is missing. With --run,
# also those the run command needs to open a recorder folder on a virtual display and take a
# screenshot of it; with --package, those that build the Debian package.
set -euo pipefail

packages=(
  cmake ninja-build g++ lld ccache pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  qt6-base-dev libusb-1.0-0-dev libasound2-dev libsqlite3-dev libudev-dev libsystemd-dev dbus-daemon
  xvfb xdotool desktop-file-utils fonts-vlgothic fonts-ipafont-gothic qt6-translations-l10n sox espeak-ng
  umockdev libumockdev-dev
  # One test watches from outside, through strace, that a report is written only once its change is on the disk.
  strace
)
[ "${1:-}" = "--run" ] && packages+=(x11-utils imagemagick)
[ "${1:-}" = "--package" ] && packages+=(dpkg-dev lintian)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "installing: ${missing[*]}"
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
# Another apt or dpkg at work (an unattended upgrade, a package being installed) holds the package
# system's locks: each step waits up to ten minutes for them rather than fail at once. The
# environment is passed on the command line, which sudo keeps.
apt_get=(env DEBIAN_FRONTEND=noninteractive "$(cd "$(dirname "$0")" && pwd)/apt-get-waiting.sh")
$sudo "${apt_get[@]}" update -qq
$sudo "${apt_get[@]}" install -y -qq --no-install-recommends "${missing[@]}"
