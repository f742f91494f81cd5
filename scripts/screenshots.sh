#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Renders the main window and the site settings dialog to docs/window.png and
# docs/site-settings.png on Qt's offscreen platform, so that the README's pictures show the
# window as the current code draws it. Run from anywhere; builds into ./build.
set -eu
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$here/build}"
cmake -S "$here" -B "$build" -G Ninja >/dev/null
cmake --build "$build" --target screenshots -j6
QT_QPA_PLATFORM=offscreen "$build/docs/screenshots" "$here/docs"
echo "screenshots: wrote $here/docs/window.png and $here/docs/site-settings.png"
