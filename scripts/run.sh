#!/usr/bin/env bash
# Starts the window. With arguments it runs the command-line form instead, in the folder it was
# called from (so that the copy, or a relative -o DIR, lands there):
#   scripts/run.sh [-l N] [-e .gif,.jpg] [--list-only] [-o DIR] [-q] URL    (--help for more)
# Before that it installs what the two programs need and is missing (scripts/setup.sh program)
# and builds the two programs and the man page alone into build/ (or $SM_BUILD_DIR), their
# output going to run.log there; when all is in place this takes about a second and needs no
# root. Its own lines go to standard error: standard output is the program's (the page list of
# --list-only, the path of the copy).
set -euo pipefail
CALLER_DIR="$(pwd)"
cd "$(dirname "$0")/.."
ROOT="$(pwd)"
BUILD_DIR="${SM_BUILD_DIR:-build}"
case "$BUILD_DIR" in
  /*) ;;
  *) BUILD_DIR="$ROOT/$BUILD_DIR" ;;
esac

if [ "$#" -eq 0 ] && [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] \
  && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  echo "No display here; run the command-line form instead: scripts/run.sh [-l DEPTH] URL (--help lists its options)" >&2
  exit 1
fi

mkdir -p "$BUILD_DIR"
LOG="$BUILD_DIR/run.log"
: >"$LOG"
SM_SETUP_LOG="$LOG" bash scripts/setup.sh program >&2

echo "Building sitemirror and sitemirror-cli in ${BUILD_DIR#"$ROOT"/} (output in ${LOG#"$ROOT"/})" >&2
build() {
  # A folder that scripts/test.sh configured keeps its tests; only the two programs are built.
  if [ ! -f "$BUILD_DIR/build.ninja" ]; then
    cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE="${SM_BUILD_TYPE:-RelWithDebInfo}"
  fi
  cmake --build "$BUILD_DIR" --parallel "$(nproc)" --target sitemirror sitemirror-cli man-page
}
if ! build >>"$LOG" 2>&1; then
  tail -n 40 "$LOG" >&2
  echo "The build failed; the whole output is in $LOG" >&2
  exit 1
fi

if [ "$#" -gt 0 ]; then
  cd "$CALLER_DIR"
  exec "$BUILD_DIR/sitemirror-cli" "$@"
fi
exec "$BUILD_DIR/sitemirror"
