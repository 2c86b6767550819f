#!/usr/bin/env bash
# Builds the suite and passes all tests: once in the optimised build, once more (unit tests)
# under the address and undefined-behaviour sanitizers.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

jobs=$(nproc)
extra=()
[ -n "${CI:-}" ] && extra+=(-DQUENBAR_WERROR=ON)

cmake --preset default "${extra[@]}"
cmake --build --preset default -j "$jobs"
build/bin/quenbar-install
ctest --preset default -j "$jobs"

cmake --preset asan "${extra[@]}"
cmake --build --preset asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --preset asan -j "$jobs"
