#!/usr/bin/env bash
# Sets everything up and runs every test: the fuzz targets (a separate clang build, each run
# briefly over its seed corpus), then the unit, dialog and whole-run tests through CTest, then the
# same programs and tests built with AddressSanitizer and UndefinedBehaviorSanitizer in
# build-asan/, where every CTest test runs again.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$here/scripts/bootstrap.sh"

CC=clang CXX=clang++ cmake -S "$here" -B "$here/build-fuzz" -G Ninja -DTALVO_FUZZ=ON -DTALVO_GUI=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$here/build-fuzz" -j "$(nproc)" --target fuzz-all
ctest --test-dir "$here/build-fuzz" --output-on-failure -L fuzz

export QT_QPA_PLATFORM=offscreen
ctest --test-dir "$here/build" --output-on-failure -j 2 --timeout 60

# The sanitizer build: its own folder, so its tests start its own programs (the display tests run
# build-asan/bin/setup, the scenario runs fork the sanitized test program). Undefined behaviour
# ends the program like a memory error does. Optimised lightly: the tests run about twice as long
# as in build/, within the same timeout.
sanitize="-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
launcher=()
if command -v ccache >/dev/null; then launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache); fi
cmake -S "$here" -B "$here/build-asan" -G Ninja -DCMAKE_BUILD_TYPE=None "${launcher[@]}" \
  "-DCMAKE_CXX_FLAGS=-O1 -g1 $sanitize" "-DCMAKE_EXE_LINKER_FLAGS=$sanitize" >/dev/null
export ASAN_OPTIONS="detect_leaks=1:check_initialization_order=1"
export LSAN_OPTIONS="suppressions=$here/tests/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
cmake --build "$here/build-asan" -j "$(nproc)"
# The medium tests run the medium's own runtime in Debian systems, not the sanitized programs: left out.
ctest --test-dir "$here/build-asan" --output-on-failure -j 2 --timeout 60 -LE medium
