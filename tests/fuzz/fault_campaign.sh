#!/usr/bin/env bash
# Runs the transfers over the fault relay (tests/protocols/transfer_faults_tests.cpp) for
# many seeds and several damage plans, in both directions, and counts the outcomes: Xmodem
# (checksum, CRC, 1K) against sx and rx, Zmodem against sz and rz, Ymodem against sb and rb,
# Ymodem-G from sb, Kermit against gkermit and C-Kermit, our own Xmodem-1K-G pair, ASCII.
# A run passes when the file arrived whole or the transfer ended with an error on a side
# that reports it; any file reported complete that is not fails the campaign, unless the
# 8-bit checksum could not see the damage (two flips that cancel in a block's sum: counted
# apart). A peer still running 20 s after our side ended with an error is stopped by the
# test: it reported nothing complete, and is counted apart as "peer stopped".
#
#   tests/fuzz/fault_campaign.sh [-b BUILD] [-s FIRST:COUNT] [-z SIZE] [-j JOBS] [-f PATTERN] [PLAN...]
#
#   -b BUILD        a Release tree with the tests built (default build)
#   -s FIRST:COUNT  the seeds of each case (default 1:10)
#   -z SIZE         bytes per file (default 4000; the streaming pair sends 8 times as much)
#   -j JOBS         cases at the same time (default 4)
#   -f PATTERN      only the cases whose name matches this extended regular expression
#   PLAN            light mixed drops delays bursts harsh replies (default: all)
#
# ASCII has no check to find damage with: its case takes only the delays of a plan (a
# plan without any gets the default delays) and must deliver every time.
# Plans are per byte: flip,drop,duplicate,delay,delay_ms,burst,burst_max; after a ";" a
# second plan for the receiver's replies (replies: lost and damaged answers, so that the
# sender repeats what was already taken). Logs, one per
# plan and case, go to BUILD/fault-campaign/. The exit status is not 0 when a run failed.
set -euo pipefail
build=build
seeds=1:10
size=4000
jobs=4
filter=.
while getopts "b:s:z:j:f:" opt; do
  case $opt in
    b) build=$OPTARG ;;
    s) seeds=$OPTARG ;;
    z) size=$OPTARG ;;
    j) jobs=$OPTARG ;;
    f) filter=$OPTARG ;;
    *) sed -n '2,27p' "$0"; exit 2 ;;
  esac
done
shift $((OPTIND - 1))
declare -A plans=(
  [light]=0.0008,0,0.0004,0,0,0,0
  [mixed]=0.0007,0.0007,0.0007,0,0,0,0
  [drops]=0,0.002,0,0,0,0,0
  [delays]=0.0003,0,0,0.003,1500,0,0
  [bursts]=0,0,0,0,0,0.0005,40
  [harsh]=0.001,0.0005,0.0005,0.001,800,0.0003,60
  [replies]="0.0003,0,0,0,0,0,0;0.01,0.01,0.01,0,0,0,0"
)
names=("$@")
[ ${#names[@]} -gt 0 ] || names=(light mixed drops delays bursts harsh replies)
exe="$build/tests/protocols_transfer_faults_tests"
[ -x "$exe" ] || { echo "no $exe: build the tests first" >&2; exit 2; }
out="$build/fault-campaign"
mkdir -p "$out"
cases=(
  "Xmodem/FaultsWithLrzsz.WeReceiveFromSx/Checksum"
  "Xmodem/FaultsWithLrzsz.WeReceiveFromSx/Crc"
  "Xmodem/FaultsWithLrzsz.WeReceiveFromSx/OneK"
  "Xmodem/FaultsWithLrzsz.RxReceivesFromUs/Checksum"
  "Xmodem/FaultsWithLrzsz.RxReceivesFromUs/Crc"
  "Xmodem/FaultsWithLrzsz.RxReceivesFromUs/OneK"
  "Peers/FaultsWithPeer.DeliversOrEndsWithAnError/ZmodemFromSz"
  "Peers/FaultsWithPeer.DeliversOrEndsWithAnError/ZmodemToRz"
  "Peers/FaultsWithPeer.DeliversOrEndsWithAnError/YmodemFromSb"
  "Peers/FaultsWithPeer.DeliversOrEndsWithAnError/YmodemToRb"
  "Peers/FaultsWithPeer.DeliversOrEndsWithAnError/YmodemGFromSb"
  "Peers/FaultsWithPeer.DeliversOrEndsWithAnError/KermitFromGKermit"
  "Peers/FaultsWithPeer.DeliversOrEndsWithAnError/KermitToGKermit"
  "Peers/FaultsWithPeer.DeliversOrEndsWithAnError/KermitFromCKermit"
  "Peers/FaultsWithPeer.DeliversOrEndsWithAnError/KermitToCKermit"
  "FaultsStreaming.OurSenderToOurReceiverDeliversOrFails"
  "FaultsAscii.DelayedTextArrivesWholeBothWays"
)
work=()
for name in "${names[@]}"; do
  [ -n "${plans[$name]:-}" ] || { echo "unknown plan $name" >&2; exit 2; }
  for c in "${cases[@]}"; do
    [[ $c =~ $filter ]] && work+=("$name ${plans[$name]} $c")
  done
done

run_case() {
  local name=$1 plan=$2 filter=$3
  local log="$out/$name-$(echo "$filter" | tr '/.' '__').log"
  if VAMRIX_FAULT_SEEDS="$seeds" VAMRIX_FAULT_PLAN="$plan" VAMRIX_FAULT_SIZE="$size" \
       "$exe" --gtest_filter="$filter" >"$log" 2>&1; then
    status=ok
  else
    status=FAILED
  fi
  local runs delivered unseen stopped
  runs=$(grep -c '^fault-run' "$log" || true)
  delivered=$(grep -c '^fault-run.* delivered 1' "$log" || true)
  unseen=$(grep -c '^fault-run.* unseen-by-checksum' "$log" || true)
  stopped=$(grep -c '^fault-run.* peer -1 delivered 0' "$log" || true)
  printf '%-7s %-6s %-64s %3s runs  %3s delivered  %3s ended with an error (%s peer stopped)  %s unseen by the checksum\n' \
    "$name" "$status" "$filter" "$runs" "$delivered" "$((runs - delivered - unseen))" "$stopped" "$unseen"
  [ "$status" = ok ]
}
export -f run_case
export exe out seeds size

printf '%s\n' "${work[@]}" | xargs -P "$jobs" -I{} bash -c 'run_case $@' _ {}
