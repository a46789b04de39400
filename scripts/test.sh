#!/usr/bin/env bash
# Installs what the programs and the tests need and is missing (scripts/setup.sh tests), builds
# everything into build/ (or $SM_BUILD_DIR), and runs every test with CTest.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh tests
bash scripts/build.sh
export QT_QPA_PLATFORM=offscreen
cd "${SM_BUILD_DIR:-build}"
# A tree configured without the test packages has no tests: that is a failure here.
ctest --output-on-failure --no-tests=error --parallel "$(nproc)"
