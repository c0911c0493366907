#!/usr/bin/env bash
# The application itself under Xvfb with sixteen live channels of the fake talvex recorder
# (704x480 H.264 testsrc at 30 fps, staggered): for each window size it starts a display,
# the recorder and build/release/app/recorder_client on a site list naming channels 1-16,
# double-clicks the site in the list (XTEST, bench/xclick.py), waits 5 s, then prints the
# process's and the GUI thread's CPU per frame sent over SECONDS.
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
  python3 tests/peers/talvex_recorder.py --lifetime $((seconds + 60)) --config "$config" \
    --log "$profile/recorder.log" </dev/null >"$profile/recorder.out" &
  pids+=($!)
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
  local p0 g0 t0 p1 g1 t1
  p0=$(awk '{print $14 + $15}' "/proc/$pid/stat")
  g0=$(awk '{print $1}' "/proc/$pid/task/$pid/schedstat")
  t0=$(date +%s.%N)
  sleep "$seconds"
  p1=$(awk '{print $14 + $15}' "/proc/$pid/stat")
  g1=$(awk '{print $1}' "/proc/$pid/task/$pid/schedstat")
  t1=$(date +%s.%N)
  python3 - "$geometry" "$p0" "$p1" "$g0" "$g1" "$t0" "$t1" "$(getconf CLK_TCK)" \
    "$channels" "$rate" <<'PY'
import sys
geometry = sys.argv[1]
p0, p1, g0, g1 = (int(v) for v in sys.argv[2:6])
wall = float(sys.argv[7]) - float(sys.argv[6])
hz, channels, rate = (int(v) for v in sys.argv[8:11])
frames = channels * rate * wall
process, gui = (p1 - p0) / hz, (g1 - g0) / 1e9
print("%s window: process %.1f %% of one core, %.3f ms per frame; GUI thread %.1f %% of one "
      "core, %.3f ms per frame (%d channels at %d fps, %.0f s)" % (
          geometry, 100 * process / wall, 1000 * process / frames, 100 * gui / wall,
          1000 * gui / frames, channels, rate, wall))
PY
}

for size in "${sizes[@]}"; do
  measure "$size"
  cleanup
done
