#!/bin/sh
# Installs what is needed, builds Corvalen and starts it (arguments go to the program).
set -eu
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
BUILD_DIR="${BUILD_DIR:-build}"
cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$BUILD_DIR" -j "$(nproc)" --target corvalen
# The program says the same; saying it here spares the build output a Qt plugin trace.
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
    echo "corvalen: no display found; run ./scripts/run.sh from a desktop session, or under a virtual one with: xvfb-run ./scripts/run.sh" >&2
    exit 1
fi
exec "$BUILD_DIR/src/app/corvalen" "$@"
