#!/usr/bin/env bash
# Sets up, builds and runs the host on its embedded default.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh default
if [ -x build/default/bin/qzhost ]; then
  exec build/default/bin/qzhost run "$@"
else
  exec build/default/bin/qzdemo "$@"
fi
