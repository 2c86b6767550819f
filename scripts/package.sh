#!/usr/bin/env bash
# Builds the suite's Debian package (build/package/quenbar_<version>-1_<arch>.deb) from the optimised
# build: install it with `sudo apt-get install ./build/package/quenbar_*.deb`.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh --package
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)"
rm -f build/package/quenbar_*.deb
(cd build && cpack --config CPackConfig.cmake)
ls build/package/quenbar_*.deb
# The package's check: errors fail the script, warnings are listed.
lintian --tag-display-limit 0 build/package/quenbar_*.deb
