#!/usr/bin/env bash
# Installs what is missing, builds, and runs the system on its default data
# directory under the project (data/).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh
scripts/build.sh
mkdir -p data
echo "Built. The server program does not exist yet: so far the project holds"
echo "its foundation, thread, messaging and storage libraries, their tests (scripts/test.sh)"
echo "and benchmarks (build/bench/)."
