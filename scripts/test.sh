#!/usr/bin/env bash
# Installs what the programs and the tests need and is missing (scripts/setup.sh tests), builds
# everything into build/ (or $SM_BUILD_DIR), and runs every test with CTest; then builds the
# same suite with AddressSanitizer and UndefinedBehaviorSanitizer into build-asan/ (or
# $SM_ASAN_BUILD_DIR) and runs it again there, all but the browser test. SM_SANITIZE=0 leaves
# the second run out.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh tests
bash scripts/build.sh
export QT_QPA_PLATFORM=offscreen
# A tree configured without the test packages has no tests: that is a failure here.
(cd "${SM_BUILD_DIR:-build}" && ctest --output-on-failure --no-tests=error --parallel "$(nproc)")

if [ "${SM_SANITIZE:-1}" = 0 ]; then exit 0; fi
ASAN_DIR="${SM_ASAN_BUILD_DIR:-build-asan}"
cmake -S . -B "$ASAN_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=ON \
  -DSM_SANITIZE=ON >/dev/null
cmake --build "$ASAN_DIR" --parallel "$(nproc)"
# Every finding ends its test, leaks too.
export ASAN_OPTIONS="detect_leaks=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
# The browser test stays with the first run: its browser is not built with the sanitizers, the
# copy it opens is made by code that the other tests already run under them, and it is the
# slowest test by far.
(cd "$ASAN_DIR" && ctest --output-on-failure --no-tests=error --parallel "$(nproc)" \
  --timeout 900 --exclude-regex '^site_browser_test$')
