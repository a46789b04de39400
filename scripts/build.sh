#!/usr/bin/env bash
# Configures and builds everything into build/ (or $SM_BUILD_DIR): the two programs, their man
# page, and the tests and benchmarks when their packages are installed (scripts/setup.sh tests).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR="${SM_BUILD_DIR:-build}"
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE="${SM_BUILD_TYPE:-RelWithDebInfo}" -DBUILD_TESTING=ON
cmake --build "$BUILD_DIR" --parallel "$(nproc)"
