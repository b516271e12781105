#!/usr/bin/env bash
# Installs what is missing, builds a release build and starts Orvalis.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DORV_BUILD_TESTS=OFF -DORV_BUILD_BENCH=OFF >/dev/null
cmake --build build/release --target orvalis orv-askpass
exec build/release/bin/orvalis "$@"
