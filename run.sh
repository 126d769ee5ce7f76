#!/usr/bin/env bash
# Installs what is missing, builds a release build into build/ and starts the
# engine in the foreground on the configuration in ./data.
set -euo pipefail
cd "$(dirname "$0")"

./scripts/install-deps.sh

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DKY_TESTS=OFF >/dev/null
cmake --build build -j "$(nproc)"

if [ ! -x build/bin/KyEngine ]; then
  echo "run.sh: the build succeeded, but this revision has no engine program yet (build/bin/KyEngine); nothing to start." >&2
  exit 0
fi

mkdir -p data
exec build/bin/KyEngine --data-dir ./data
