#!/usr/bin/env bash
# Sets up, builds with the sanitizers on, and runs the whole test suite.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh --tests
# The tests give every installation they make an access code of their own.
cmake -S . -B build-test -DCMAKE_BUILD_TYPE=Debug -DLEXIREN_SANITIZE=ON -DLEXIREN_WITHOUT_ACCESS_CODE=ON >/dev/null
echo "test: build-test has no access code on purpose; for a build that runs, see scripts/demo.sh"
cmake --build build-test -j"${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
ctest --test-dir build-test --output-on-failure -j"${CTEST_PARALLEL_LEVEL:-$(nproc)}"
