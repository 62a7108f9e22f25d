#!/usr/bin/env bash
# Sets everything up and runs every test (unit, dialog and whole-run scenarios) through CTest,
# then builds the fuzz targets with clang and runs each briefly over its corpus.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$here/scripts/bootstrap.sh"
export QT_QPA_PLATFORM=offscreen
ctest --test-dir "$here/build" --output-on-failure -j 2 --timeout 600

# Fuzz targets: a separate clang build, each target run over its seed corpus.
CC=clang CXX=clang++ cmake -S "$here" -B "$here/build-fuzz" -G Ninja -DTALVO_FUZZ=ON -DTALVO_GUI=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$here/build-fuzz" -j "$(nproc)" --target fuzz-all
ctest --test-dir "$here/build-fuzz" --output-on-failure -L fuzz
