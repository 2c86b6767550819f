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
# Stops what this script started, the newest first (the player before its X server and devhost), each
# gone before the next: the detector must still be there to reap the player it started.
cleanup() {
  local i pid n
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    pid="${pids[i]}"
    kill "$pid" 2>/dev/null || continue
    wait "$pid" 2>/dev/null || true
    n=0
    while [ -e "/proc/$pid" ] && [ "$n" -lt 50 ]; do
      sleep 0.1
      n=$((n + 1))
    done
  done
}
trap cleanup EXIT

# Waits up to $2 seconds for the command $1 to succeed.
wait_for() {
  local deadline=$((SECONDS + $2))
  until eval "$1" >/dev/null 2>&1; do
    [ $SECONDS -ge $deadline ] && return 1
    sleep 0.2
  done
}

# The detector starts first, so that the simulated recorders devhost serves at its start arrive while
# it watches: it then starts the program its rows name for them (the player) and hands the recorder
# over, as a recorder plugged in does (devhost SIGUSR1).
detector=""
start_detector() {
  [ -x "$bin/lookwell" ] || return 0
  "$bin/lookwell" &
  detector=$!
  pids+=($detector)
  # It watches once it holds its single-instance mutex and has made its first poll.
  wait_for "ls -l /proc/$detector/fd | grep -q /mutex/" 15 || { echo "the detector did not start"; exit 1; }
  sleep 1
}

log="$(mktemp)"
start_devhost() {
  "$bin/devhost" --simulate-default >"$log" &
  pids+=($!)
  wait_for "grep -qx ready '$log'" 30 || { echo "devhost did not start:"; cat "$log"; exit 1; }
  grep '^serving' "$log" || true
}

if [ ! -x "$bin/vsl" ]; then
  echo "the player is not built; the detector runs in the tray and devhost serves the simulated recorders"
  echo "until interrupted (Ctrl-C)"
  if [ -z "${DISPLAY:-}" ]; then export QT_QPA_PLATFORM=offscreen; fi
  start_detector
  start_devhost
  wait "${pids[-1]}"
  exit 0
fi

# The player's window: started by the detector, or by this script when no detector is built.
player_window() { xdotool search --onlyvisible --name '^Vossdel' | head -n 1; }
start_player() {
  if [ -n "$detector" ]; then
    wait_for "[ -n \"\$(player_window)\" ]" 30 || { echo "the detector did not start the player"; exit 1; }
    # The player is the detector's child, not this script's: it is ended with the rest.
    local pid
    pid="$(xdotool getwindowpid "$(player_window)" 2>/dev/null || true)"
    [ -n "$pid" ] && pids+=("$pid")
  else
    "$bin/vsl" &
    pids+=($!)
  fi
}

if [ -n "${DISPLAY:-}" ]; then
  start_detector
  start_devhost
  start_player
  wait_for "[ -n \"\$(player_window)\" ]" 30 || { echo "the player's window did not appear"; exit 1; }
  # Runs until the player is closed.
  while [ -n "$(player_window)" ]; do sleep 1; done
  exit 0
fi

# A display of its own, the first free one: on a fixed number, a run beside another would use the
# other's server and lose its programs (the detector too) when that run ends.
displayfile="$(mktemp)"
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$displayfile" &
pids+=($!)
wait_for "[ -s '$displayfile' ]" 15 || { echo "the virtual X server did not start"; exit 1; }
export DISPLAY=":$(head -n 1 "$displayfile")"
rm -f "$displayfile"
wait_for "xwininfo -root" 15 || { echo "the virtual X server did not start"; exit 1; }
start_detector
start_devhost
# The frame appears once the splash has had its time.
start_player
wait_for "[ -n \"\$(player_window)\" ]" 30 || { echo "the player's window did not appear"; exit 1; }
win="$(player_window)"
sleep 1
# Open the WAV recorder's folder A: a click into the recorder tree (the lower left pane), then the
# tree's first item, down to the recorder, open it, and down to its folder A.
eval "$(xdotool getwindowgeometry --shell "$win")"
xdotool mousemove --window "$win" 40 $((HEIGHT - 40)) click 1
sleep 0.5
xdotool key Home Down Right Down
sleep 2  # the list reads the folder from the recorder
import -window "$win" "$shot"
echo "screenshot written to $shot"
