#!/usr/bin/env bash
# Runs the fuzz targets of a VAMRIX_FUZZ build tree, each on a working copy of its seed
# corpus, several at once, and prints what each did.
#
#   tests/fuzz/run_campaign.sh [-b BUILD] [-t SECONDS | -r RUNS] [-j JOBS] [TARGET...]
#
#   -b BUILD    the tree built with -DVAMRIX_FUZZ=ON (default build-fuzz)
#   -t SECONDS  run each target this long (default 60)
#   -r RUNS     run each target for this many inputs instead (CI: a short fixed run)
#   -j JOBS     targets run at the same time (default 2)
#   TARGET      names without the fuzz_ prefix (default: every target built)
#
# New corpus entries and the inputs that broke something stay below
# BUILD/fuzz-campaign/<target>/ (corpus/, artifacts/, the last log, a line per run in
# history); the seeds in the repository are never changed. The exit status is not 0
# when a target found something.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build=build-fuzz
seconds=60
runs=""
jobs=2
while getopts "b:t:r:j:" opt; do
  case $opt in
    b) build=$OPTARG ;;
    t) seconds=$OPTARG ;;
    r) runs=$OPTARG ;;
    j) jobs=$OPTARG ;;
    *) sed -n '2,16p' "$0"; exit 2 ;;
  esac
done
shift $((OPTIND - 1))
bin="$build/tests/fuzz"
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
  local target=$1 exe="$bin/fuzz_$1" work="$build/fuzz-campaign/$1"
  mkdir -p "$work/corpus" "$work/artifacts"
  local limit=(-max_total_time="$seconds")
  [ -n "$runs" ] && limit=(-runs="$runs" -seed=1)
  # -rss_limit_mb: a parser must not need much memory for a small file.
  if "$exe" "${limit[@]}" -rss_limit_mb=1024 -timeout=10 -print_final_stats=1 \
       -artifact_prefix="$work/artifacts/" "$work/corpus" "$here/corpus/$target" \
       >"$work/log" 2>&1; then
    status=ok
  else
    status=FOUND
  fi
  local execs
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/log" | tail -1)
  printf '%-14s %-6s %10s executions  corpus %s  artifacts %s\n' "$target" "$status" \
    "${execs:-?}" "$(ls "$work/corpus" | wc -l)" "$(ls "$work/artifacts" | wc -l)" |
    tee -a "$work/history"
  [ "$status" = ok ]
}
export -f run_one
export bin build seconds runs here

printf '%s\n' "${targets[@]}" | xargs -P "$jobs" -I{} bash -c 'run_one "$@"' _ {}
