#!/bin/sh
# Installs every Debian package needed to build, run and test Corvalen.
# Does nothing when all of them are present. Run as root (or with sudo).
set -eu

PACKAGES="
build-essential cmake pkg-config git
qtbase5-dev qtbase5-dev-tools qttools5-dev-tools libqt5svg5-dev
libtag1-dev zlib1g-dev libsodium-dev
libchromaprint-tools
clang libclang-rt-14-dev
ffmpeg sox lame flac vorbis-tools opus-tools wavpack musepack-tools
python3-mutagen xvfb xauth dbus-daemon strace
librsvg2-bin adwaita-icon-theme fonts-open-sans fonts-dejavu-core fonts-wqy-microhei
desktop-file-utils
"

missing=""
for p in $PACKAGES; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing="$missing $p"
    fi
done

if [ -z "$missing" ]; then
    exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
    SUDO="sudo"
fi

echo "Installing:$missing"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
# shellcheck disable=SC2086
$SUDO apt-get install -y -q --no-install-recommends $missing
