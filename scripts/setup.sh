#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs what Tolvane needs to build and test on Debian 12, then configures and builds it.
# Usage: scripts/setup.sh [build-dir] [extra cmake arguments...]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$here/build}"
shift || true

packages=(build-essential cmake ninja-build pkg-config qt6-base-dev libsqlite3-dev
          libsodium-dev libgtest-dev googletest python3 python3-pyftpdlib curl findutils
          dpkg-dev file desktop-file-utils lintian vsftpd openssl python3-openssl lftp sitecopy time
          qt6-l10n-tools libssh-dev openssh-server openssh-client clang-format systemd)
installed="$("$here/scripts/install-packages.sh" "${packages[@]}")"
# The tests start vsftpd and sshd themselves, on loopback with configurations of their own;
# the system-wide FTP and SSH services that the packages may have started are not wanted.
sudo=""
if [[ $(id -u) -ne 0 ]]; then sudo="sudo"; fi
stop_service() {
    if [[ -d /run/systemd/system ]]; then
        $sudo systemctl disable --now "$1" >/dev/null 2>&1 || true
    elif [[ -x /etc/init.d/$1 ]]; then
        $sudo /etc/init.d/"$1" stop >/dev/null 2>&1 || true
        $sudo update-rc.d "$1" disable >/dev/null 2>&1 || true
    fi
}
if [[ " $installed " == *" vsftpd "* ]]; then stop_service vsftpd; fi
if [[ " $installed " == *" openssh-server "* ]]; then stop_service ssh; fi

cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@"
cmake --build "$build" -j "$(nproc)"
