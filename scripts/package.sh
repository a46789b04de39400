#!/usr/bin/env bash
# Builds the two programs in Release into build-package/ (or $SM_PACKAGE_BUILD_DIR) and makes
# the Debian package there with CPack (its Depends come from the shared libraries the programs
# link); with --install it then installs that package with apt-get, as root or through sudo.
#   scripts/package.sh [--install]
set -euo pipefail
cd "$(dirname "$0")/.."
case "${1:-}" in
  "" | --install) ;;
  *) echo "usage: scripts/package.sh [--install]" >&2; exit 2 ;;
esac
bash scripts/setup.sh program
BUILD_DIR="$(pwd)/${SM_PACKAGE_BUILD_DIR:-build-package}"
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF
cmake --build "$BUILD_DIR" --parallel "$(nproc)"
rm -f "$BUILD_DIR"/*.deb
(cd "$BUILD_DIR" && cpack -G DEB)
debs=("$BUILD_DIR"/*.deb)
echo "${debs[0]}"
if [ "${1:-}" = --install ]; then
  as_root=()
  if [ "$(id -u)" -ne 0 ]; then as_root=(sudo); fi
  "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y "${debs[0]}"
fi
