#!/usr/bin/env bash
# Installs the Debian packages of one set, with the sets before it, and only those that are
# missing; when nothing is missing it changes nothing and needs no root.
#   scripts/setup.sh program   building and running the two programs, and making their package
#   scripts/setup.sh tests     + the tests: GoogleTest, cpp-httplib, chromium, groff, Node.js,
#                                npm packages, clang and its sanitizer and fuzzer libraries
#   scripts/setup.sh bench     + what the benchmarks compare with: nginx, wget, wget2, curl
# Without a set name it installs the tests set.
# With SM_SETUP_LOG=FILE the output of apt-get and npm goes to FILE, one line says what is being
# installed, and the end of FILE is shown when that fails.
set -euo pipefail
cd "$(dirname "$0")/.."

SET="${1:-tests}"
case "$SET" in
  program | tests | bench) ;;
  *) echo "usage: scripts/setup.sh program|tests|bench" >&2; exit 2 ;;
esac

wanted=(
  build-essential cmake ninja-build pkg-config file dpkg-dev ca-certificates
  qt6-base-dev qt6-base-dev-tools libqt6opengl6-dev libgl-dev libqt6sql6-sqlite libsqlite3-dev
  libgumbo-dev libicu-dev libuchardet-dev libcurl4-openssl-dev zlib1g-dev libbrotli-dev
  libgoogle-perftools-dev
  fonts-noto-cjk fonts-dejavu-core fonts-liberation
)
if [ "$SET" != program ]; then
  wanted+=(
    libgtest-dev libgmock-dev googletest libcpp-httplib-dev libssl-dev openssl
    desktop-file-utils chromium fontconfig groff-base
    clang libclang-rt-14-dev
  )
  # The browser test drives Debian's chromium through playwright-core, which never downloads a
  # browser of its own; Node.js comes from Debian only where no node is installed.
  if ! command -v node >/dev/null 2>&1; then wanted+=(nodejs npm)
  elif ! command -v npm >/dev/null 2>&1; then wanted+=(npm); fi
fi
if [ "$SET" = bench ]; then
  wanted+=(nginx-light wget wget2 curl)
fi

missing=()
installed="$(dpkg-query -W -f='${Package} ${db:Status-Abbrev}\n' "${wanted[@]}" 2>/dev/null || true)"
for package in "${wanted[@]}"; do
  if ! grep -q "^$package ii" <<<"$installed"; then missing+=("$package"); fi
done

# Runs a command with its output in the log when there is one; shows the log's end on failure.
logged() {
  if [ -z "${SM_SETUP_LOG:-}" ]; then
    "$@"
  elif ! "$@" >>"$SM_SETUP_LOG" 2>&1; then
    tail -n 30 "$SM_SETUP_LOG" >&2
    echo "set-up failed; the whole output is in $SM_SETUP_LOG" >&2
    exit 1
  fi
}

as_root=()
if [ "${#missing[@]}" -gt 0 ]; then
  if [ "$(id -u)" -ne 0 ]; then
    if ! command -v sudo >/dev/null 2>&1; then
      echo "Some Debian packages are missing; as root, run: apt-get update && apt-get install ${missing[*]}" >&2
      exit 1
    fi
    as_root=(sudo)
  fi
  [ -n "${SM_SETUP_LOG:-}" ] && echo "Installing ${missing[*]} (output in $SM_SETUP_LOG)"

  # No package may start a service: installing nginx would start it on port 80, and where that
  # port is taken its set-up would fail. A policy-rc.d that exits 101 forbids every start; one
  # that is already there is put back afterwards.
  policy=/usr/sbin/policy-rc.d
  saved="$policy.sitemirror-saved"
  restore_policy() {
    "${as_root[@]}" rm -f "$policy"
    if [ -e "$saved" ]; then "${as_root[@]}" mv "$saved" "$policy"; fi
  }
  if [ -e "$policy" ]; then "${as_root[@]}" mv "$policy" "$saved"; fi
  trap restore_policy EXIT
  printf '#!/bin/sh\nexit 101\n' | "${as_root[@]}" tee "$policy" >/dev/null
  "${as_root[@]}" chmod 755 "$policy"

  logged "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update
  logged "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive \
    apt-get install -y --no-install-recommends "${missing[@]}"
  restore_policy
  trap - EXIT
  # The benchmark starts its own nginx on a loopback port; the system's stays off at boot too.
  if [[ " ${missing[*]} " == *" nginx-light "* ]] && [ -d /run/systemd/system ]; then
    "${as_root[@]}" systemctl disable --quiet nginx.service || true
  fi
fi

# playwright-core and pngjs for tests/browser, at the versions that package-lock.json pins; npm ci
# runs again only when the lock file changed since it last ran.
if [ "$SET" != program ]; then
  stamp=node_modules/.sitemirror-lock-sha256
  lock="$(sha256sum package-lock.json | cut -d' ' -f1)"
  if [ "$(cat "$stamp" 2>/dev/null)" != "$lock" ]; then
    [ -n "${SM_SETUP_LOG:-}" ] && echo "Installing the npm packages (output in $SM_SETUP_LOG)"
    logged env PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund
    echo "$lock" >"$stamp"
  fi
fi
