#!/usr/bin/env bash
# Runs apt-get with the arguments given. While another apt or dpkg holds one of the locks apt-get
# takes (an unattended upgrade, another install), it waits and tries again, ten minutes at most,
# then fails with apt-get's own error. apt-get waits for dpkg's locks itself (DPkg::Lock::Timeout),
# but fails at once on the lists lock of `update` and on the download folder's lock, so those are
# waited for here. QUENBAR_APT_LOCK_WAIT sets another limit in seconds (for tests).
#
#   scripts/apt-get-waiting.sh update -qq
set -uo pipefail

limit=${QUENBAR_APT_LOCK_WAIT:-600}
deadline=$((SECONDS + limit))
errors=$(mktemp)
trap 'rm -f "$errors"' EXIT
told=""
while :; do
  left=$((deadline - SECONDS))
  [ "$left" -lt 0 ] && left=0
  # apt-get's errors reach standard error as they come, and a copy tells a held lock from any other
  # failure (in the C locale, whatever the user's).
  { LC_ALL=C.UTF-8 apt-get -o DPkg::Lock::Timeout="$left" "$@" 2>&1 1>&3 3>&- | tee "$errors" >&2 3>&-; } 3>&1
  rc=$?
  [ "$rc" -eq 0 ] && exit 0
  grep -q '^E: Could not get lock ' "$errors" || exit "$rc"
  if [ "$SECONDS" -ge "$deadline" ]; then
    echo "apt-get-waiting.sh: the package system's lock was not released within $limit s" >&2
    exit "$rc"
  fi
  if [ -z "$told" ]; then
    echo "apt-get-waiting.sh: waiting for another apt or dpkg to release the package system's lock (up to $limit s)" >&2
    told=1
  fi
  sleep 1
done
