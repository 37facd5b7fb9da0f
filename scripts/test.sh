#!/usr/bin/env bash
# Sets up, builds with the sanitizers on, and runs the whole test suite.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh --tests
cmake -S . -B build-test -DCMAKE_BUILD_TYPE=Debug -DLEXIREN_SANITIZE=ON >/dev/null
cmake --build build-test -j"$(nproc)"
ctest --test-dir build-test --output-on-failure -j"$(nproc)"
