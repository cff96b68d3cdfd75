#!/bin/sh
# Installs what is needed, builds everything and runs every test through CTest.
set -eu
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
BUILD_DIR="${BUILD_DIR:-build}"
JOBS="${JOBS:-$(nproc)}"
cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo
# Configure (only) a thread-checker tree, so that a fault in its set-up shows here.
TSAN_CHECK_DIR="${TSAN_CHECK_DIR:-$BUILD_DIR-tsan-check}"
cmake -S . -B "$TSAN_CHECK_DIR" -DCORVALEN_TSAN=ON >/dev/null
rm -rf "$TSAN_CHECK_DIR"
cmake --build "$BUILD_DIR" -j "$JOBS"
ctest --test-dir "$BUILD_DIR" --output-on-failure -j "$JOBS" "$@"
# The same tests once more with the standard library's own checks (bounds, iterators); the fuzzing
# ran above already.
CHECKED_DIR="${CHECKED_DIR:-$BUILD_DIR-checked}"
cmake -S . -B "$CHECKED_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVALEN_GLIBCXX_ASSERTIONS=ON \
    -DCORVALEN_BUILD_BENCH=OFF >/dev/null
cmake --build "$CHECKED_DIR" -j "$JOBS"
ctest --test-dir "$CHECKED_DIR" --output-on-failure -j "$JOBS" -LE fuzz "$@"
