#!/usr/bin/env bash
# Sets everything up and runs every test: the fuzz targets (a separate clang build, each run
# briefly over its seed corpus), then the unit, dialog and whole-run tests through CTest.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$here/scripts/bootstrap.sh"

CC=clang CXX=clang++ cmake -S "$here" -B "$here/build-fuzz" -G Ninja -DTALVO_FUZZ=ON -DTALVO_GUI=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$here/build-fuzz" -j "$(nproc)" --target fuzz-all
ctest --test-dir "$here/build-fuzz" --output-on-failure -L fuzz

export QT_QPA_PLATFORM=offscreen
ctest --test-dir "$here/build" --output-on-failure -j 2 --timeout 60
