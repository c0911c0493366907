#!/usr/bin/env bash
# The application itself under Xvfb with sixteen live channels of the fake talvex recorder
# (704x480 H.264 testsrc at 30 fps, staggered): for each window size it starts a display,
# the recorder and build/release/app/recorder_client on a site list naming channels 1-16,
# double-clicks the site in the list (XTEST, bench/xclick.py), waits 5 s, then prints over
# SECONDS how many frames arrived (the recorder's "sent" lines: frames wholly written to the
# application's socket) of those asked (channels x rate x the recorder's own seconds), and
# the process's and the GUI thread's CPU per frame that arrived. Exits 1 if in any window
# fewer arrived than asked, less one tick of every channel for the window's ends.
# Usage: bench/app_grid_xvfb.sh [SECONDS] [WxH ...]   (default 20 s, 1280x800 1920x1080)
# APP=path picks another build of the application.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
seconds=${1:-20}
shift || true
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(1280x800 1920x1080)
app=${APP:-$root/build/release/app/recorder_client}
[ -x "$app" ] || { echo "no $app: ./scripts/build release first" >&2; exit 1; }
readonly channels=16 rate=30
# Where the first row of the site list lies in the window (the window at 0,0, no manager).
readonly site_row_x=60 site_row_y=60

# What one measurement started, stopped after it and on exit.
pids=()
profile=
cleanup() {
  exec 3>&- || true
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done
  pids=()
  [ -z "$profile" ] || rm -rf "$profile"
  profile=
}
trap cleanup EXIT
trap 'exit 130' INT TERM

measure() {
  local geometry=$1 disp= port pid
  profile=$(mktemp -d -t app_grid_xvfb.XXXXXX)
  mkdir -p "$profile"/{home,config,data,cache,runtime}
  chmod 700 "$profile/runtime"
  for n in $(seq 90 199); do [ -e "/tmp/.X11-unix/X$n" ] || { disp=:$n; break; }; done
  [ -n "$disp" ] || { echo "no free display number" >&2; return 1; }
  Xvfb "$disp" -screen 0 2560x1600x24 -nolisten tcp >/dev/null 2>&1 &
  pids+=($!)
  for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X${disp#:}" ] && break; sleep 0.1; done
  local config
  config=$(printf '{"rate": %d, "size": "704x480", "clip_frames": 60, "gop": 30, "stagger": true,
    "dvr": {"ptz_mask": 0, "signal_type": 0, "frame_values": [1, 2, 3], "channel_count": %d,
            "model": 2}}' "$rate" "$channels")
  # Its standard input a fifo: "sent" control lines ask what it has sent.
  mkfifo "$profile/recorder.in"
  python3 tests/peers/talvex_recorder.py --lifetime $((seconds + 60)) --config "$config" \
    --log "$profile/recorder.log" <"$profile/recorder.in" >"$profile/recorder.out" &
  pids+=($!)
  exec 3>"$profile/recorder.in"
  for _ in $(seq 300); do grep -q '^PORT' "$profile/recorder.out" 2>/dev/null && break; sleep 0.1; done
  port=$(sed -n 's/^PORT \([0-9]*\)$/\1/p' "$profile/recorder.out")
  [ -n "$port" ] || { echo "the fake recorder did not start" >&2; return 1; }
  python3 - "$profile/sites.lst" "$port" <<'PY'
import sys
sys.path.insert(0, "tests/app/fixtures")
import site_lists
site = site_lists.site(name="Bench", ip="127.0.0.1", port=int(sys.argv[2]), password="",
                       ch="1-16", model="Varlo480/960", number=1)
with open(sys.argv[1], "wb") as f:
    f.write(site_lists.keyed([site]))
PY
  env DISPLAY="$disp" QT_QPA_PLATFORM=xcb HOME="$profile/home" XDG_CONFIG_HOME="$profile/config" \
    XDG_DATA_HOME="$profile/data" XDG_CACHE_HOME="$profile/cache" \
    XDG_RUNTIME_DIR="$profile/runtime" DBUS_SESSION_BUS_ADDRESS="unix:path=$profile/no-bus" \
    "$app" -geometry "${geometry}+0+0" --site-list "$profile/sites.lst" >"$profile/app.out" 2>&1 &
  pid=$!
  pids+=($pid)
  sleep 3
  DISPLAY="$disp" python3 bench/xclick.py "$site_row_x" "$site_row_y" 2
  for _ in $(seq 100); do grep -q '"open_video"' "$profile/recorder.log" && break; sleep 0.1; done
  grep -q '"open_video"' "$profile/recorder.log" ||
    { echo "$geometry: the application opened no channel" >&2; return 1; }
  sleep 5
  local p0 g0 t0 s0 p1 g1 t1 s1
  p0=$(awk '{print $14 + $15}' "/proc/$pid/stat")
  g0=$(awk '{print $1}' "/proc/$pid/task/$pid/schedstat")
  t0=$(date +%s.%N)
  s0=$(sent_line 1) || return 1
  sleep "$seconds"
  p1=$(awk '{print $14 + $15}' "/proc/$pid/stat")
  g1=$(awk '{print $1}' "/proc/$pid/task/$pid/schedstat")
  t1=$(date +%s.%N)
  s1=$(sent_line 2) || return 1
  python3 - "$geometry" "$p0" "$p1" "$g0" "$g1" "$t0" "$t1" "$(getconf CLK_TCK)" \
    "$channels" "$rate" "$s0" "$s1" <<'PY'
import json
import sys
geometry = sys.argv[1]
p0, p1, g0, g1 = (int(v) for v in sys.argv[2:6])
wall = float(sys.argv[7]) - float(sys.argv[6])
hz, channels, rate = (int(v) for v in sys.argv[8:11])
s0, s1 = json.loads(sys.argv[11]), json.loads(sys.argv[12])
asked = channels * rate * (s1["seconds"] - s0["seconds"])
arrived = s1["frames"] - s0["frames"]
process, gui = (p1 - p0) / hz, (g1 - g0) / 1e9
print("%s window: %d of %.0f frames asked arrived; process %.1f %% of one core, %.3f ms per "
      "frame; GUI thread %.1f %% of one core, %.3f ms per frame (%d channels at %d fps, "
      "%.0f s)" % (geometry, arrived, asked, 100 * process / wall,
                   1000 * process / max(1, arrived), 100 * gui / wall,
                   1000 * gui / max(1, arrived), channels, rate, wall))
# The window's two ends each cut a tick of the recorder's clock.
if arrived < asked - channels:
    print("%s window: %.0f frames asked did not arrive" % (geometry, asked - arrived))
    sys.exit(1)
PY
}

# The recorder's "sent" line under that id, asked for on its control fifo.
sent_line() {
  echo "{\"op\": \"sent\", \"id\": $1}" >&3
  local line=
  for _ in $(seq 100); do
    line=$(grep -m1 "\"sent\": $1[,}]" "$profile/recorder.log" || true)
    [ -n "$line" ] && break
    sleep 0.1
  done
  [ -n "$line" ] || { echo "the fake recorder did not say what it sent" >&2; return 1; }
  echo "$line"
}

status=0
for size in "${sizes[@]}"; do
  measure "$size" || status=1
  cleanup
done
exit "$status"
