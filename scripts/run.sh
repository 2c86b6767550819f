#!/usr/bin/env bash
# Runs the suite on its embedded default: the driver host with simulated recorders, then the
# player. Without a display it runs under a virtual X server and writes a screenshot to the
# file named by the first argument (default: screenshot.png).
set -euo pipefail
cd "$(dirname "$0")/.."
shot="${1:-screenshot.png}"

scripts/install-deps.sh
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)"
bin=build/bin

[ -x "$bin/quenbar-install" ] && "$bin/quenbar-install"

pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; }
trap cleanup EXIT

if [ -x "$bin/devhost" ]; then
  "$bin/devhost" --simulate-default &
  pids+=($!)
fi

if [ ! -x "$bin/vsl" ]; then
  # No player yet: keep the simulated recorders served until interrupted.
  echo "serving the simulated recorders; press Ctrl-C to stop"
  wait "${pids[0]}"
  exit 0
fi

if [ -n "${DISPLAY:-}" ]; then
  exec "$bin/vsl"
fi

Xvfb :77 -screen 0 1280x800x24 &
pids+=($!)
sleep 1
DISPLAY=:77 "$bin/vsl" &
pids+=($!)
sleep 5
DISPLAY=:77 xwd -root -silent | convert xwd:- "$shot" 2>/dev/null || DISPLAY=:77 xwd -root -silent -out "${shot%.png}.xwd"
echo "screenshot written to $shot"
