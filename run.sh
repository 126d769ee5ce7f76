#!/usr/bin/env bash
# Installs what is missing, builds a release build into build/ and starts the
# engine in the foreground on the configuration in ./data. On the first start
# the engine makes ./data (mode 0700) and writes a default Ky.ini there.
# Ctrl-C stops it in order (exit code 0).
set -euo pipefail
cd "$(dirname "$0")"

./scripts/install-deps.sh

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DKY_TESTS=OFF >/dev/null
cmake --build build -j "$(nproc)"

exec build/bin/KyEngine --data-dir ./data
