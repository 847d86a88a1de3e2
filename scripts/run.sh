#!/usr/bin/env bash
# Installs what is missing, builds, and runs the server on its data directory
# under the project (data/); scripts/start.sh says what a start does.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh
scripts/build.sh server vexlor tarvql
exec scripts/start.sh
