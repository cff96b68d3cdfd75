#!/bin/sh
# Installs what is needed, builds Corvalen and starts it.
set -eu
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
BUILD_DIR="${BUILD_DIR:-build}"
cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$BUILD_DIR" -j "$(nproc)"
if [ -x "$BUILD_DIR/src/app/corvalen" ]; then
    exec "$BUILD_DIR/src/app/corvalen" "$@"
fi
echo "Built the core library and the tests; the application window is not part of this build yet."
