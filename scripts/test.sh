#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test; then the storage
# crash harness's short series and the torture command's short run again in
# a build with AddressSanitizer and UndefinedBehaviorSanitizer.
#
# Most tests spend their time waiting (on the disk's syncs, on timers, on
# peer processes), so CTest runs four per core (at least 8, at most 16 or the
# cores), and what only the last steps need is built beside them at a lower
# priority: the benchmark programs and the fuzz targets (their tests, labels
# "bench" and "fuzz", run once the others are done), then the sanitizer
# build, whose two tests run as soon as it is done (their own build folder,
# so beside the others). TARV_TEST_JOBS=N sets the number of tests run at
# once.
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir=${BUILD_DIR:-build}
late='^(bench|fuzz)$'

scripts/deps.sh
# Configures; then builds every folder but bench/ and fuzz/.
scripts/build.sh help >/dev/null
mapfile -t first < <(ninja -C "$build_dir" -t query all |
  awk '/^  outputs:/ {exit} /^    / && $1 !~ /^(bench|fuzz)\/all$/ {print $1}')
scripts/build.sh "${first[@]}"

cores=$(nproc)
jobs=$((cores * 4))
((jobs < 8)) && jobs=8
((jobs > 16)) && jobs=16
((jobs < cores)) && jobs=$cores
jobs=${TARV_TEST_JOBS:-$jobs}

beside_log=$(mktemp)
# The sanitizer build at -O1 (scripts/build.sh), the level AddressSanitizer
# is made for: a third less compile time than -O2.
setsid bash -c '
  set -e
  nice -n 10 cmake --build "$1" -j "${TARV_JOBS:-$(nproc)}"
  BUILD_DIR=build-asan TARV_SANITIZE=1 TARV_OPT=1 nice -n 10 \
    scripts/build.sh crash_harness torture vexlor
  cd build-asan
  ctest --output-on-failure -j 2 --timeout 1200 -R "^(crash_harness|torture)$"' \
  beside "$build_dir" >"$beside_log" 2>&1 &
beside=$!
trap 'kill -- -"$beside" 2>/dev/null || true; rm -f "$beside_log"' EXIT

(cd "$build_dir" && ctest --output-on-failure -j "$jobs" --timeout 600 -LE "$late")

if ! wait "$beside"; then
  cat "$beside_log"
  echo "the build beside the tests or the sanitizer build's tests failed" >&2
  exit 1
fi
sed -n '/^Test project .*build-asan/,$p' "$beside_log"
(cd "$build_dir" && ctest --output-on-failure -j "$jobs" --timeout 600 -L "$late")
