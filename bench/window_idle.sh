#!/usr/bin/env bash
# The window's idle cost: vamrix in its window under a virtual X server (Xvfb, no GPU),
# past the start-up screen and idle in the main loop, its processor share measured over
# a span of seconds. Goal: under 3% of a core. Not a test: run it by hand, alternately
# against the binaries to compare, and read the figures.
#
#   bench/window_idle.sh [VAMRIX] [SECONDS] [RUNS]   (defaults: build/vamrix 20 1)
#
# Needs Xvfb (Debian: xvfb). Prints one line per run: the share of vamrix and of the X
# server, in percent of one core.
set -euo pipefail

vamrix=${1:-build/vamrix}
seconds=${2:-20}
runs=${3:-1}
command -v Xvfb >/dev/null || { echo "window_idle: Xvfb is not installed (apt-get install xvfb)" >&2; exit 2; }
[ -x "$vamrix" ] || { echo "window_idle: no program at $vamrix" >&2; exit 2; }

work=$(mktemp -d /tmp/vamrix-window-idle-XXXXXX)
xvfb_pid=""
vamrix_pid=""
cleanup() {
  [ -n "$vamrix_pid" ] && kill "$vamrix_pid" 2>/dev/null && wait "$vamrix_pid" 2>/dev/null
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# Xvfb picks a free display and writes its number to the descriptor.
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
display=":$(cat "$work/display")"

# Ticks of processor time (user + system) a process has used so far.
ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }
hz=$(getconf CLK_TCK)

# One key ends the start-up screen; then nothing happens. A run whose script fails (the
# main loop never reached) is not measured.
printf 'wait 1000\nkey esc\nwaittext "Vamrix IS READY." 20000\n' >"$work/script"

for run in $(seq "$runs"); do
  rm -rf "$work/home"
  DISPLAY=$display "$vamrix" --home "$work/home" --input "$work/script" --no-audio \
    >"$work/out.log" 2>"$work/err.log" &
  vamrix_pid=$!
  sleep 5  # start-up, the modem's initialisation, the first frames
  if ! kill -0 "$vamrix_pid" 2>/dev/null || grep -q "$work/script" "$work/err.log"; then
    echo "window_idle: the program did not reach its main loop:" >&2
    cat "$work/err.log" >&2
    exit 1
  fi
  v0=$(ticks "$vamrix_pid"); x0=$(ticks "$xvfb_pid"); t0=$(date +%s.%N)
  sleep "$seconds"
  v1=$(ticks "$vamrix_pid"); x1=$(ticks "$xvfb_pid"); t1=$(date +%s.%N)
  awk -v v="$((v1 - v0))" -v x="$((x1 - x0))" -v hz="$hz" -v t0="$t0" -v t1="$t1" -v run="$run" \
    'BEGIN { span = t1 - t0; printf "run %d: vamrix %.2f%% of a core, X server %.2f%% (%.1f s)\n",
             run, 100 * v / hz / span, 100 * x / hz / span, span }'
  kill -TERM "$vamrix_pid"
  wait "$vamrix_pid" 2>/dev/null || true
  vamrix_pid=""
done
