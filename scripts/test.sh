#!/usr/bin/env bash
# Builds the suite and passes all tests: once in the optimised build, once more (unit tests)
# under the address and undefined-behaviour sanitizers.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

jobs=$(nproc)
# Most tests spend their time waiting (on a device host, a time-out, another process), so the run
# keeps more of them going than there are cores.
test_jobs=$((jobs * 4))
extra=()
# CI builds from an empty compiler cache: line tables are all its reports need, and much cheaper
# to make than full debug information.
[ -n "${CI:-}" ] && extra+=(-DQUENBAR_WERROR=ON "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG"
  "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" -DCMAKE_CXX_FLAGS_DEBUG=-g1 -DCMAKE_C_FLAGS_DEBUG=-g1)

cmake --preset default "${extra[@]}"
cmake --build --preset default -j "$jobs"
# The install step runs against a state root of the test run's own, never the state of whoever runs it.
install_root="$(mktemp -d)"
trap 'rm -rf "$install_root"' EXIT
QUENBAR_ROOT="$install_root" build/bin/quenbar-install
ctest --preset default -j "$test_jobs"

cmake --preset asan "${extra[@]}"
# The sanitizer pass runs the unit tests only, so it builds only what they need.
cmake --build --preset asan --target unit_tests -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --preset asan -j "$test_jobs"
