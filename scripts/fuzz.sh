#!/usr/bin/env bash
# Builds the fuzz targets of tests/fuzz/ with clang, libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer into build-fuzz/ (or $SM_FUZZ_BUILD_DIR), then runs each target for
# SECONDS (default 60), a few at once ($SM_FUZZ_PARALLEL, default 4), one process each.
#   scripts/fuzz.sh [SECONDS] [TARGET...]   TARGET: a folder name under tests/fuzz/ (all if none)
# Each target starts from its corpus, tests/fuzz/TARGET/corpus/, which stays as it is; what a run
# finds goes to build-fuzz/corpus/TARGET/, and an input that breaks the target to
# build-fuzz/artifacts/TARGET/. To keep a find, minimise it into the corpus:
#   build-fuzz/fuzz_TARGET -merge=1 tests/fuzz/TARGET/corpus build-fuzz/corpus/TARGET
# Each target's closing figures (executions, cov:, ft:) are printed at the end; the exit status
# is 1 when any target failed.
set -euo pipefail
cd "$(dirname "$0")/.."

SECONDS_EACH="${1:-60}"
shift || true
BUILD_DIR="${SM_FUZZ_BUILD_DIR:-build-fuzz}"
PARALLEL="${SM_FUZZ_PARALLEL:-4}"

bash scripts/setup.sh tests
CC=clang CXX=clang++ cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DSM_FUZZ=ON -DBUILD_TESTING=OFF >/dev/null
cmake --build "$BUILD_DIR" --parallel "${SM_JOBS:-$(nproc)}" --target fuzz_targets

targets=("$@")
if [ "${#targets[@]}" -eq 0 ]; then
  for source in tests/fuzz/*/*_fuzz.cpp; do targets+=("$(basename "$(dirname "$source")")"); done
fi

run_one() {
  local target="$1"
  mkdir -p "$BUILD_DIR/corpus/$target" "$BUILD_DIR/artifacts/$target" "$BUILD_DIR/logs"
  # A unit slower than 10 s is a finding too: the depth guard and the matchers exist so that no
  # input holds the program up.
  "$BUILD_DIR/fuzz_$target" -max_total_time="$SECONDS_EACH" -timeout=10 -rss_limit_mb=2560 \
    -print_final_stats=1 -artifact_prefix="$BUILD_DIR/artifacts/$target/" \
    "$BUILD_DIR/corpus/$target" "tests/fuzz/$target/corpus" >"$BUILD_DIR/logs/$target.log" 2>&1
}

declare -A pids
failed=()
for target in "${targets[@]}"; do
  if [ ! -d "tests/fuzz/$target/corpus" ]; then
    echo "no fuzz target $target" >&2
    exit 2
  fi
  while [ "$(jobs -rp | wc -l)" -ge "$PARALLEL" ]; do wait -n || true; done
  echo "fuzzing $target for ${SECONDS_EACH}s"
  run_one "$target" &
  pids[$target]=$!
done
for target in "${targets[@]}"; do
  if ! wait "${pids[$target]}"; then failed+=("$target"); fi
done

for target in "${targets[@]}"; do
  log="$BUILD_DIR/logs/$target.log"
  figures="$(grep -E '^#[0-9]+' "$log" | tail -n 1 || true)"
  runs="$(grep -E '^stat::number_of_executed_units' "$log" | awk '{print $2}' || true)"
  echo "$target: ${runs:-?} executions; last: ${figures:-none}"
done
if [ "${#failed[@]}" -gt 0 ]; then
  echo "failed: ${failed[*]} (see $BUILD_DIR/logs/ and $BUILD_DIR/artifacts/)" >&2
  exit 1
fi
