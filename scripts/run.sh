#!/usr/bin/env bash
# Sets up the machine, builds, and starts the window. With arguments it runs the command-line
# form instead, in the folder it was called from (so that a relative -o DIR lands there):
#   scripts/run.sh [-l N] [-e .gif,.jpg] [--list-only] [-o DIR] [-q] URL    (--help for more)
set -euo pipefail
CALLER_DIR="$(pwd)"
cd "$(dirname "$0")/.."
ROOT="$(pwd)"
bash scripts/setup.sh
bash scripts/build.sh
BUILD_DIR="${SM_BUILD_DIR:-build}"
case "$BUILD_DIR" in
  /*) ;;
  *) BUILD_DIR="$ROOT/$BUILD_DIR" ;;
esac
if [ "$#" -gt 0 ]; then
  cd "$CALLER_DIR"
  exec "$BUILD_DIR/sitemirror-cli" "$@"
fi
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  echo "No display here; run the command-line form instead: scripts/run.sh [-l DEPTH] URL (--help lists its options)" >&2
  exit 1
fi
exec "$BUILD_DIR/sitemirror"
