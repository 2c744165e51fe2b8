#!/usr/bin/env bash
# Sets up, builds and runs the host on its embedded default.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh default
exec build/default/bin/qzhost run --demo "$@"
