#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test; then the storage
# crash harness's short series and the torture command's short run again in
# a build with AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh
scripts/build.sh
(cd "${BUILD_DIR:-build}" && ctest --output-on-failure -j "$(nproc)" --timeout 600)

BUILD_DIR=build-asan TARV_SANITIZE=1 scripts/build.sh crash_harness torture vexlor
cd build-asan
ctest --output-on-failure --timeout 1200 -R '^(crash_harness|torture)$'
