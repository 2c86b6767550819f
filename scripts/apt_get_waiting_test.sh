#!/usr/bin/env bash
# apt-get-waiting.sh against a private copy of apt's state, named by APT_CONFIG (the system's lists,
# download folder and dpkg database stay untouched; an empty source list keeps it offline): while
# another process holds one of the locks apt-get takes, it waits, and goes on once the lock is let
# go; it gives up at its limit, and any other failure fails at once.
# Usage: apt_get_waiting_test.sh SCRIPT WORK_DIR
set -u
script=$1
work=$2
rm -rf "$work"
mkdir -p "$work"/{state/lists/partial,cache/archives/partial,dpkg,etc/sources.list.d,etc/preferences.d}
cd "$work" || exit 2
: >etc/sources.list
: >dpkg/status
cat >apt.conf <<CONF
Dir::State "$work/state";
Dir::State::status "$work/dpkg/status";
Dir::Cache "$work/cache";
Dir::Etc::sourcelist "$work/etc/sources.list";
Dir::Etc::sourceparts "$work/etc/sources.list.d";
Dir::Etc::preferencesparts "$work/etc/preferences.d";
Dir::Log "$work/log";
CONF
export APT_CONFIG=$work/apt.conf
failures=0
holder=""
run=""
trap '[ -n "$holder" ] && kill "$holder" 2>/dev/null; [ -n "$run" ] && kill "$run" 2>/dev/null' EXIT

# Waits until COMMAND succeeds; the limit is there for a hang only.
wait_until() {
  local tries=0
  until eval "$1"; do
    tries=$((tries + 1))
    [ "$tries" -ge 1200 ] && return 1
    sleep 0.1
  done
}

# A process that holds FILE's lock as apt takes it (an fcntl write lock on the whole file) until
# it is killed.
hold() {
  # A new file: the last holder's "held" must not pass for this one's.
  rm -f held.txt
  perl -e 'use Fcntl qw(:DEFAULT F_SETLK F_WRLCK SEEK_SET);
    open(my $f, ">>", $ARGV[0]) or die "$ARGV[0]: $!";
    my $lock = pack("s s x4 q q i x4", F_WRLCK, SEEK_SET, 0, 0, 0);
    fcntl($f, F_SETLK, $lock) or die "lock: $!";
    $| = 1; print "held\n"; sleep 1000 while 1' "$1" >held.txt 2>&1 &
  holder=$!
  wait_until "grep -q held held.txt 2>/dev/null || ! kill -0 $holder 2>/dev/null" && grep -q held held.txt && return 0
  release
  return 1
}
release() {
  [ -n "$holder" ] || return 0
  kill "$holder" 2>/dev/null
  wait "$holder" 2>/dev/null
  holder=""
}
fail() {
  echo "FAILED: $1"
  sed 's/^/  | /' out.txt
  failures=$((failures + 1))
}

# LOCK-FILE TEXT-WHILE-WAITING APT-GET-ARGUMENTS...: held, the run waits; released, it succeeds.
waits_for() {
  local lock=$1 shown=$2
  shift 2
  if ! hold "$lock"; then
    echo "FAILED: cannot hold $lock: $(cat held.txt 2>/dev/null)"
    failures=$((failures + 1))
    return
  fi
  rm -f out.txt
  "$script" "$@" >out.txt 2>&1 &
  run=$!
  if ! wait_until "grep -q '$shown' out.txt 2>/dev/null || ! kill -0 $run 2>/dev/null" || ! kill -0 "$run" 2>/dev/null; then
    fail "$* with $lock held: it did not wait"
    release
    wait "$run"
    run=""
    return
  fi
  release
  wait "$run"
  local rc=$?
  run=""
  if [ "$rc" -ne 0 ]; then
    fail "$* with $lock held, then released: exit $rc"
  else
    echo "ok: $* waits for $lock"
  fi
}

# The lists lock of `update` and the download folder's lock apt-get fails on at once; dpkg's
# front-end lock apt-get waits for itself, within the same limit.
waits_for state/lists/lock "waiting for another apt" update
waits_for cache/archives/lock "waiting for another apt" install -y
waits_for dpkg/lock-frontend "Waiting for cache lock" install -y

# A lock never released: the run ends at its limit with apt-get's own error.
hold state/lists/lock || fail "cannot hold state/lists/lock"
QUENBAR_APT_LOCK_WAIT=1 "$script" update >out.txt 2>&1
rc=$?
release
if [ "$rc" -eq 0 ] || ! grep -q "Could not get lock $work/state/lists/lock" out.txt ||
  ! grep -q "not released within 1 s" out.txt; then
  fail "update with the lock held past the limit: exit $rc"
else
  echo "ok: it gives up at its limit"
fi

# Any other failure fails at once, without waiting.
"$script" install -y quenbar-no-such-package >out.txt 2>&1
rc=$?
if [ "$rc" -eq 0 ] || grep -q "waiting" out.txt || ! grep -q "quenbar-no-such-package" out.txt; then
  fail "install of a package no source has: exit $rc"
else
  echo "ok: another failure fails at once"
fi

[ "$failures" -eq 0 ]
