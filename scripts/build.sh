#!/usr/bin/env bash
# Configures and builds the project into build/ (or $BUILD_DIR); arguments
# name the targets to build (all by default).
# TARV_SANITIZE=1 builds with AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir=${BUILD_DIR:-build}
sanitize=OFF
[ "${TARV_SANITIZE:-0}" = 1 ] && sanitize=ON

cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=${BUILD_TYPE:-RelWithDebInfo} \
  -DTARV_SANITIZE=$sanitize >/dev/null
cmake --build "$build_dir" -j "$(nproc)" ${1:+--target "$@"}
