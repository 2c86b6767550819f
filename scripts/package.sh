#!/usr/bin/env bash
# Builds the suite's Debian package (build-package/package/quenbar_<version>-1_<arch>.deb) from the
# package preset: the installed targets only (no test, no benchmark), optimised and hardened as the
# distribution builds its own. Install it with `sudo apt-get install ./build-package/package/quenbar_*.deb`.
#
#   scripts/package.sh [VERSION]
#
# The version is the project's (project() in CMakeLists.txt, the one place it is set); a VERSION
# given must be that one, so that a package is never named for a version its programs do not say.
set -euo pipefail
cd "$(dirname "$0")/.."

version=$(sed -n 's/^project(quenbar VERSION \([0-9][0-9.]*\) .*/\1/p' CMakeLists.txt)
if [ -z "$version" ]; then
  echo "package.sh: no version in CMakeLists.txt's project()" >&2
  exit 2
fi
if [ $# -gt 1 ] || { [ $# -eq 1 ] && [ "$1" != "$version" ]; }; then
  echo "package.sh: the suite's version is $version (project() in CMakeLists.txt); set a new one there" >&2
  exit 2
fi

scripts/install-deps.sh --package
cmake --preset package >/dev/null
start=$(date +%s)
cmake --build --preset package -j "${QUENBAR_JOBS:-$(nproc)}"
echo "package.sh: built the installed targets in $(($(date +%s) - start)) s"
rm -f build-package/package/quenbar_*.deb
(cd build-package && cpack --config CPackConfig.cmake)
deb=build-package/package/quenbar_${version}-1_$(dpkg --print-architecture).deb
ls "$deb"
# The package's check: errors fail the script, warnings are listed.
lintian --tag-display-limit 0 "$deb"
