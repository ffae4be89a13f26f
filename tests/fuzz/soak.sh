#!/usr/bin/env bash
# The line soak (tests/soak/line_soak.cpp): the serial driver moves a stream each way at
# once through a pty, with RTS/CTS and with XON/XOFF, against a far end that stops reading
# and sending at random moments; every byte of both streams is checked. Not part of CI.
#
#   tests/fuzz/soak.sh [-b BUILD] [-f FULL_BYTES] [-p PACED_BYTES] [-s SEED] [full|paced]...
#
#   -b BUILD        a tree with line_soak built (default build; `cmake --build build
#                   --target line_soak`)
#   -f FULL_BYTES   bytes each way at full speed (default 268435456, 256 MB)
#   -p PACED_BYTES  bytes each way through --paced at 115200 bps (default 4194304, 4 MB;
#                   about six minutes)
#   -s SEED         the far end's pauses and the streams (default 1)
#   full|paced      which runs (default both); each runs RTS/CTS and XON/XOFF side by side
#
# One line of figures per run; the exit status is not 0 when a stream lost, doubled or
# moved a byte, or stalled.
#
# XON/XOFF into the program needs a line with a bit rate: after our XOFF a full-speed pty
# still hands over what the far end had already queued (kilobytes, in no time), far more
# than the ring's room above its XOFF level; a line at a rate stops within a character or
# two, as the paced run shows. So the full-speed XON/XOFF run moves the stream to the far
# end only; RTS/CTS, which holds the line itself, runs both ways at both speeds.
set -euo pipefail
build=build
full=268435456
paced=4194304
seed=1
while getopts "b:f:p:s:" opt; do
  case $opt in
    b) build=$OPTARG ;;
    f) full=$OPTARG ;;
    p) paced=$OPTARG ;;
    s) seed=$OPTARG ;;
    *) sed -n '2,17p' "$0"; exit 2 ;;
  esac
done
shift $((OPTIND - 1))
modes=("$@")
[ ${#modes[@]} -gt 0 ] || modes=(full paced)
exe="$build/tests/line_soak"
[ -x "$exe" ] || { echo "no $exe: build the line_soak target first" >&2; exit 2; }
out="$build/soak"
mkdir -p "$out"
failed=0
for mode in "${modes[@]}"; do
  case $mode in
    full) args=(--bytes "$full") ;;
    paced) args=(--bytes "$paced" --paced) ;;
    *) echo "unknown run $mode" >&2; exit 2 ;;
  esac
  pids=()
  for flow in rts xon; do
    direction=both
    [ "$mode-$flow" = full-xon ] && direction=send
    "$exe" "${args[@]}" --flow "$flow" --direction "$direction" --seed "$seed" \
      >"$out/$mode-$flow.log" 2>&1 &
    pids+=($!)
  done
  for i in "${!pids[@]}"; do
    wait "${pids[$i]}" || failed=1
  done
  grep -h '^soak\|^  to ' "$out/$mode-rts.log" "$out/$mode-xon.log" || true
done
exit $failed
