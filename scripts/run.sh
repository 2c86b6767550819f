#!/usr/bin/env bash
# Runs the suite on its embedded default: the driver host with simulated recorders, the resident
# detector, then the player. Without a display it runs under a virtual X server and writes a
# screenshot to the file named by the first argument (default: screenshot.png).
set -euo pipefail
cd "$(dirname "$0")/.."
shot="$(realpath -m "${1:-screenshot.png}")"

scripts/install-deps.sh --run
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)"
bin=build/bin
"$bin/quenbar-install"
# The detector's player rows start "VSL.exe" in the folder the player's installation key names (the
# build tree): there it is the suite's player.
if [ -x "$bin/vsl" ]; then ln -sfn bin/vsl build/VSL.exe; fi

pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; }
trap cleanup EXIT

# Waits up to $2 seconds for the command $1 to succeed.
wait_for() {
  local deadline=$((SECONDS + $2))
  until eval "$1" >/dev/null 2>&1; do
    [ $SECONDS -ge $deadline ] && return 1
    sleep 0.2
  done
}

log="$(mktemp)"
"$bin/devhost" --simulate-default >"$log" &
pids+=($!)
wait_for "grep -qx ready '$log'" 30 || { echo "devhost did not start:"; cat "$log"; exit 1; }
grep '^serving' "$log" || true

# The detector runs beside the player: a recorder plugged in (devhost SIGUSR1) starts the program
# its rows name and hands the recorder over.
start_detector() {
  [ -x "$bin/lookwell" ] || return 0
  "$bin/lookwell" &
  pids+=($!)
}

if [ ! -x "$bin/vsl" ]; then
  echo "the player is not built; the detector runs in the tray and devhost serves the simulated recorders"
  echo "until interrupted (Ctrl-C)"
  if [ -z "${DISPLAY:-}" ]; then export QT_QPA_PLATFORM=offscreen; fi
  start_detector
  wait "${pids[0]}"
  exit 0
fi

if [ -n "${DISPLAY:-}" ]; then
  start_detector
  "$bin/vsl"
  exit 0
fi

display=:77
Xvfb "$display" -screen 0 1280x800x24 -nolisten tcp &
pids+=($!)
export DISPLAY="$display"
wait_for "xwininfo -root" 15 || { echo "the virtual X server did not start"; exit 1; }
start_detector
"$bin/vsl" &
pids+=($!)
wait_for "xwininfo -root -tree | grep -qi vossdel" 30 || { echo "the player's window did not appear"; exit 1; }
sleep 1  # let the first paint finish
import -window root "$shot"
echo "screenshot written to $shot"
