#!/usr/bin/env bash
# Builds the fuzz targets with clang and libFuzzer (AddressSanitizer and
# UndefinedBehaviorSanitizer on) into build-fuzz/ (or $FUZZ_BUILD_DIR) and runs
# them, at most three at a time.
#
#   scripts/fuzz.sh [--time SECONDS] [--seeds] [target...]
#
# --time     seconds per target (default 300)
# --seeds    first rewrite the seed corpora from the encoders (needs the
#            ordinary build in build/, or $BUILD_DIR)
# target     names under fuzz/corpus/ (default: all)
#
# New inputs go to build-fuzz/corpus/<target>/ (the committed seeds stay as
# they are); crashes to build-fuzz/crashes/<target>/. A crash file that shows
# a fault is fixed, then committed under fuzz/corpus/<target>/ so that CTest
# replays it.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=300
seeds=0
targets=()
while [ $# -gt 0 ]; do
  case "$1" in
    --time) seconds=$2; shift 2 ;;
    --seeds) seeds=1; shift ;;
    -h|--help) sed -n 2,17p "$0"; exit 0 ;;
    *) targets+=("$1"); shift ;;
  esac
done
[ ${#targets[@]} -eq 0 ] && targets=($(ls fuzz/corpus))

build_dir=${FUZZ_BUILD_DIR:-build-fuzz}
if [ $seeds = 1 ]; then
  plain=${BUILD_DIR:-build}
  cmake --build "$plain" -j3 --target fuzz_make_seeds
  "$plain/fuzz/fuzz_make_seeds" fuzz/corpus
fi

cmake -S . -B "$build_dir" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DTARV_FUZZ=ON \
  -DTARV_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build_dir" -j3 --target "${targets[@]/#/fuzz_}"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
run() {
  local t=$1
  mkdir -p "$build_dir/corpus/$t" "$build_dir/crashes/$t"
  "$build_dir/fuzz/fuzz_$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$build_dir/crashes/$t/" \
    "$build_dir/corpus/$t" "fuzz/corpus/$t" >"$build_dir/fuzz_$t.log" 2>&1
}
status=0
pids=()
names=()
for t in "${targets[@]}"; do
  run "$t" &
  pids+=($!)
  names+=("$t")
  if [ ${#pids[@]} -ge 3 ]; then
    wait "${pids[0]}" || { echo "fuzz_${names[0]}: found a fault (see $build_dir/fuzz_${names[0]}.log)"; status=1; }
    pids=("${pids[@]:1}")
    names=("${names[@]:1}")
  fi
done
for i in "${!pids[@]}"; do
  wait "${pids[$i]}" || { echo "fuzz_${names[$i]}: found a fault (see $build_dir/fuzz_${names[$i]}.log)"; status=1; }
done
exit $status
