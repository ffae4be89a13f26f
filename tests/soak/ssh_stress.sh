#!/usr/bin/env bash
# SSH line stress: many copies of the SSH call tests at once on a few cores, so that the
# stream's threads, sshd and its sessions are starved and interleaved in every order a
# loaded machine gives them. A stall (an echo, a banner or a stream that stops until
# something else happens) shows as a failed wait. Not part of CI: it runs for minutes.
#
#   tests/soak/ssh_stress.sh [-b BUILD] [-t TEST] [-n COPIES] [-r ROUNDS] [-c CPUS] [-f FILTER]
#
#   -b BUILD    a tree with the test program built (default build)
#   -t TEST     the test program (default platform_serial_ssh_tests, the calls against sshd;
#               platform_serial_ssh_stream_tests drives the stream by a script, in no time)
#   -n COPIES   copies run at once in each round (default 16)
#   -r ROUNDS   rounds, one after the other (default 3)
#   -c CPUS     the cores every copy is pinned to, as taskset -c takes them (default 2,3)
#   -f FILTER   --gtest_filter of each copy (default 'SshCallTest.*'; '*' for every test)
#
# Runs as the tests do in CI: CI=true, so that a board that cannot start fails; the
# password cases need VAMRIX_SSH_TEST_PASSWORD_FILE (tests/support/ssh_test_accounts.sh).
# Prints one line per failed copy (its failed tests) and "N passed, N failed" over all
# copies; the logs stay in BUILD/ssh_stress/. The exit status is not 0 when a copy failed.
set -euo pipefail
build=build
test=platform_serial_ssh_tests
copies=16
rounds=3
cpus=2,3
filter='SshCallTest.*'
while getopts "b:t:n:r:c:f:" opt; do
  case $opt in
    b) build=$OPTARG ;;
    t) test=$OPTARG ;;
    n) copies=$OPTARG ;;
    r) rounds=$OPTARG ;;
    c) cpus=$OPTARG ;;
    f) filter=$OPTARG ;;
    *) sed -n '2,20p' "$0"; exit 2 ;;
  esac
done
exe="$build/tests/$test"
[ -x "$exe" ] || { echo "no $exe: build $test first" >&2; exit 2; }
command -v taskset >/dev/null || { echo "taskset is missing (util-linux)" >&2; exit 2; }
export CI=true
out="$build/ssh_stress"
rm -rf "$out"
mkdir -p "$out"
passed=0
failed=0
for round in $(seq 1 "$rounds"); do
  pids=()
  for copy in $(seq 1 "$copies"); do
    taskset -c "$cpus" "$exe" --gtest_filter="$filter" >"$out/r$round-c$copy.log" 2>&1 &
    pids+=($!)
  done
  for i in "${!pids[@]}"; do
    log="$out/r$round-c$((i + 1)).log"
    if wait "${pids[$i]}"; then
      passed=$((passed + 1))
    else
      failed=$((failed + 1))
      echo "round $round copy $((i + 1)): $(grep -h '^\[  FAILED  \] [A-Za-z]' "$log" |
        sed 's/^\[  FAILED  \] //; s/ (.*//' | sort -u | tr '\n' ' ')($log)"
    fi
  done
done
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
