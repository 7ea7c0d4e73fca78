#!/bin/sh
# Builds the screenshot tool and renders docs/screenshots/*.png from the real main window,
# offscreen. Usage: scripts/screenshots.sh [build folder]   (default: build-screenshots)
set -eu
cd "$(dirname "$0")/.."
build="${1:-build-screenshots}"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUILLON_TESTS=OFF -DQUILLON_BENCH=OFF
cmake --build "$build" --target quillon_screenshots
QT_QPA_PLATFORM=offscreen QT_LOGGING_RULES='qt.qpa.*=false' "$build/tools/quillon_screenshots" docs/screenshots
