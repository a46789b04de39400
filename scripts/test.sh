#!/usr/bin/env bash
# Sets up the machine, builds, and runs every test with CTest.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh
export QT_QPA_PLATFORM=offscreen
cd "${SM_BUILD_DIR:-build}"
ctest --output-on-failure --parallel "$(nproc)"
