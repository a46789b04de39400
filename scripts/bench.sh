#!/usr/bin/env bash
# Installs what the programs, the tests and the benchmarks need and is missing (scripts/setup.sh
# bench), builds the benchmarks in Release into build-release/ (or $SM_BENCH_BUILD_DIR), and
# runs every bench/*_bench with its default arguments. Fails when a benchmark does not build,
# fails or reports a missed target; the others still run.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh bench
BUILD_DIR="${SM_BENCH_BUILD_DIR:-build-release}"
shopt -s nullglob
benches=()
for src in bench/*_bench.cpp; do
  benches+=("$(basename "$src" .cpp)")
done
if [ "${#benches[@]}" -eq 0 ]; then
  echo "no benchmarks in bench/"
  exit 0
fi
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=ON
failed=()
for bench in "${benches[@]}"; do
  echo "== $bench"
  if ! cmake --build "$BUILD_DIR" --parallel "$(nproc)" --target "$bench"; then
    failed+=("$bench (build)")
  elif ! "$BUILD_DIR/$bench"; then
    failed+=("$bench")
  fi
done
if [ "${#failed[@]}" -gt 0 ]; then
  echo "failed or missed a target: ${failed[*]}" >&2
  exit 1
fi
