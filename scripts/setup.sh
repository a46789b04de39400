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
  libgumbo-dev libicu-dev libuchardet-dev libcpp-httplib-dev libssl-dev \
  libgtest-dev libgmock-dev googletest libbenchmark-dev \
  fonts-noto-cjk fonts-dejavu-core fonts-liberation \
  curl wget nginx-light
