#!/usr/bin/env bash
# Sets up the machine, builds, and starts the window. With arguments it runs the command-line
# form instead: scripts/run.sh [-l N] [--list-only] [-o DIR] URL
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh
BUILD_DIR="${SM_BUILD_DIR:-build}"
if [ "$#" -gt 0 ]; then
  exec "$BUILD_DIR/sitemirror-cli" "$@"
fi
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  echo "No display here; run the command-line form instead: scripts/run.sh [-l DEPTH] URL" >&2
  exit 1
fi
exec "$BUILD_DIR/sitemirror"
