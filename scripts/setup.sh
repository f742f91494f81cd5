#!/usr/bin/env bash
# Installs what Tolvane needs to build and test on Debian 12, then configures and builds it.
# Usage: scripts/setup.sh [build-dir] [extra cmake arguments...]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$here/build}"
shift || true

packages=(build-essential cmake ninja-build pkg-config qt6-base-dev libsqlite3-dev
          libsodium-dev libgtest-dev googletest python3 python3-pyftpdlib curl findutils
          dpkg-dev file desktop-file-utils lintian vsftpd openssl python3-openssl lftp sitecopy time
          qt6-l10n-tools)
installed="$("$here/scripts/install-packages.sh" "${packages[@]}")"
# The tests start vsftpd themselves, on loopback with a configuration of their own; the
# system-wide FTP service that the package may have started is not wanted.
if [[ " $installed " == *" vsftpd "* && -d /run/systemd/system ]]; then
    sudo=""
    if [[ $(id -u) -ne 0 ]]; then sudo="sudo"; fi
    $sudo systemctl disable --now vsftpd >/dev/null 2>&1 || true
fi

cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@"
cmake --build "$build" -j "$(nproc)"
