#!/usr/bin/env bash
# Installs every Debian package that the build, the program and the tests need.
set -euo pipefail
export DEBIAN_FRONTEND=noninteractive
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
$SUDO apt-get update
$SUDO apt-get install -y --no-install-recommends \
  build-essential cmake ninja-build pkg-config git ca-certificates \
  qt6-base-dev qt6-base-dev-tools libqt6opengl6-dev libgl-dev \
  libgumbo-dev libicu-dev libuchardet-dev libcpp-httplib-dev libssl-dev libcurl4-openssl-dev \
  libgtest-dev libgmock-dev googletest libbenchmark-dev \
  fonts-noto-cjk fonts-dejavu-core fonts-liberation fontconfig \
  curl wget nginx-light
# Only scripts/make-modern-images.sh uses these, to remake the present-day fixture's images.
$SUDO apt-get install -y --no-install-recommends imagemagick webp libavif-bin
# The browser test drives Debian's chromium through playwright-core, which never downloads a
# browser of its own; Node.js comes from Debian only where no node is installed.
$SUDO apt-get install -y --no-install-recommends chromium
if ! command -v node >/dev/null 2>&1; then
  $SUDO apt-get install -y --no-install-recommends nodejs npm
fi
# playwright-core and pngjs for tests/browser, at the versions that package-lock.json pins.
(cd "$(dirname "$0")/.." && PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund)
