#!/usr/bin/env bash
# Configures and builds the project into build/ (or $BUILD_DIR); arguments
# name the targets to build (all by default).
# TARV_SANITIZE=1 builds with AddressSanitizer and UndefinedBehaviorSanitizer.
# TARV_OPT=N sets the default build type's optimisation level (-O2 unless
# given); scripts/test.sh builds its sanitizer programs at -O1, the level
# AddressSanitizer is made for, in about two thirds of -O2's compile time.
# Debug information is line tables only (-g1): enough for backtraces and
# sanitizer reports, and about a quarter less compile time; TARV_LINE_INFO=0
# gives full debug information (-g). scripts/test.sh and scripts/run.sh build
# with these defaults into the same folder, so whichever runs second finds
# its targets built.
# TARV_JOBS=N limits the build to N parallel jobs (all cores by default).
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir=${BUILD_DIR:-build}
sanitize=OFF
[ "${TARV_SANITIZE:-0}" = 1 ] && sanitize=ON
debug_info=-g1
[ "${TARV_LINE_INFO:-1}" = 0 ] && debug_info=-g
opt=-O${TARV_OPT:-2}

cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=${BUILD_TYPE:-RelWithDebInfo} \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="$opt $debug_info -DNDEBUG" \
  -DTARV_SANITIZE=$sanitize >/dev/null
cmake --build "$build_dir" -j "${TARV_JOBS:-$(nproc)}" ${1:+--target "$@"}
