#!/usr/bin/env bash
# Runs the fuzz targets of a VAMRIX_FUZZ build tree, each on a working copy of its seed
# corpus, several at once, and prints what each did.
#
#   tests/fuzz/run_campaign.sh [-b BUILD] [-w WORK] [-t SECONDS | -r RUNS] [-j JOBS] [-k]
#                              [TARGET...]
#
#   -b BUILD    the tree built with -DVAMRIX_FUZZ=ON (default build-fuzz)
#   -w WORK     where the working corpora go (default BUILD/fuzz-campaign)
#   -t SECONDS  run each target this long (default 60)
#   -r RUNS     run each target for this many inputs instead (CI: a short fixed run)
#   -j JOBS     targets run at the same time (default 2)
#   -k          keep going after a finding (long campaigns: one child process per target
#               that libFuzzer restarts; every finding is kept in artifacts/)
#   TARGET      names without the fuzz_ prefix (default: every target built)
#
# New corpus entries and the inputs that broke something stay below WORK/<target>/
# (corpus/, artifacts/, the last log, the CPU time of the last run in time, a line per run
# in history); the seeds in the repository are never changed. The exit status is not 0
# when a target found something.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build=build-fuzz
seconds=60
runs=""
jobs=2
work_root=""
keep_going=""
while getopts "b:w:t:r:j:k" opt; do
  case $opt in
    b) build=$OPTARG ;;
    w) work_root=$OPTARG ;;
    k) keep_going=1 ;;
    t) seconds=$OPTARG ;;
    r) runs=$OPTARG ;;
    j) jobs=$OPTARG ;;
    *) sed -n '2,20p' "$0"; exit 2 ;;
  esac
done
shift $((OPTIND - 1))
bin="$build/tests/fuzz"
[ -n "$work_root" ] || work_root="$build/fuzz-campaign"
if [ $# -gt 0 ]; then
  targets=("$@")
else
  targets=()
  for exe in "$bin"/fuzz_*; do
    [ -x "$exe" ] && [ -f "$exe" ] && targets+=("${exe##*/fuzz_}")
  done
fi
if [ ${#targets[@]} -eq 0 ]; then
  echo "no fuzz targets in $bin: configure with -DVAMRIX_FUZZ=ON and build fuzz_targets" >&2
  exit 2
fi

run_one() {
  local target=$1 exe="$bin/fuzz_$1" work="$work_root/$1"
  mkdir -p "$work/corpus" "$work/artifacts"
  local limit=(-max_total_time="$seconds")
  [ -n "$runs" ] && limit=(-runs="$runs" -seed=1)
  [ -n "$keep_going" ] && limit+=(-fork=1 -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1)
  local found_before timer=()
  found_before=$(ls "$work/artifacts" | wc -l)
  [ -x /usr/bin/time ] && timer=(/usr/bin/time -f '%U %S' -o "$work/time")
  # -rss_limit_mb: a parser must not need much memory for a small file.
  if "${timer[@]}" "$exe" "${limit[@]}" -rss_limit_mb=1024 -timeout=10 -print_final_stats=1 \
       -artifact_prefix="$work/artifacts/" "$work/corpus" "$here/corpus/$target" \
       >"$work/log" 2>&1 && [ "$(ls "$work/artifacts" | wc -l)" = "$found_before" ]; then
    status=ok
  else
    status=FOUND
  fi
  # A plain run prints its final stats; a forked one counts executions in its status lines.
  local execs cpu=?
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/log" | tail -1)
  [ -n "$execs" ] || execs=$(sed -n 's/^#\([0-9]*\): cov.*/\1/p' "$work/log" | tail -1)
  [ -s "$work/time" ] && cpu=$(awk 'NF == 2 { printf "%.0f", $1 + $2 }' "$work/time")
  printf '%-14s %-6s %10s executions  %6s CPU s  corpus %s  artifacts %s\n' "$target" \
    "$status" "${execs:-?}" "$cpu" "$(ls "$work/corpus" | wc -l)" \
    "$(ls "$work/artifacts" | wc -l)" | tee -a "$work/history"
  [ "$status" = ok ]
}
export -f run_one
export bin build seconds runs here work_root keep_going

printf '%s\n' "${targets[@]}" | xargs -P "$jobs" -I{} bash -c 'run_one "$@"' _ {}
