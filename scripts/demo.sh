#!/usr/bin/env bash
# Sets up, builds, gives the build an access code if it has none, and reads
# the example image.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
code_file=build/etc/lexiren/access-code
configure=(cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DLEXIREN_TESTS=OFF)
if [ ! -s "$code_file" ]; then
  code=$(printf '%06d' $(( $(od -An -N4 -tu4 /dev/urandom) % 1000000 )))
  configure+=("-DLEXIREN_ACCESS_CODE=$code")
  echo "demo: generated an access code for this build; it is in $code_file" >&2
fi
"${configure[@]}" >/dev/null
cmake --build build -j"${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
build/bin/lexiren --code "$(cat "$code_file")" --img examples/page.png
