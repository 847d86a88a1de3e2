#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test; then the storage
# crash harness's short series and the torture command's short run again in
# a build with AddressSanitizer and UndefinedBehaviorSanitizer.
#
# Most tests spend their time waiting (on the disk's syncs, on timers, on
# peer processes), so CTest runs four per core (at least 8, at most 16 or the
# cores), and the sanitizer build runs beside them at a lower priority.
# TARV_TEST_JOBS=N sets the number of tests run at once.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh
scripts/build.sh

cores=$(nproc)
jobs=$((cores * 4))
((jobs < 8)) && jobs=8
((jobs > 16)) && jobs=16
((jobs < cores)) && jobs=$cores
jobs=${TARV_TEST_JOBS:-$jobs}

asan_log=$(mktemp)
BUILD_DIR=build-asan TARV_SANITIZE=1 setsid nice -n 10 scripts/build.sh crash_harness torture \
  vexlor >"$asan_log" 2>&1 &
asan_build=$!
trap 'kill -- -"$asan_build" 2>/dev/null || true; rm -f "$asan_log"' EXIT

(cd "${BUILD_DIR:-build}" && ctest --output-on-failure -j "$jobs" --timeout 600)

if ! wait "$asan_build"; then
  cat "$asan_log"
  echo "the sanitizer build failed" >&2
  exit 1
fi
tail -n 1 "$asan_log"
cd build-asan
ctest --output-on-failure -j 2 --timeout 1200 -R '^(crash_harness|torture)$'
