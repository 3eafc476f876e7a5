#!/usr/bin/env bash
# Runs the test suite of built trees round after round, to find tests that fail only now and then
# or only on a busy machine, and reports every round:
#   scripts/soak.sh [-n ROUNDS] [-b BUILD_DIR]... [-p COPIES] [-j JOBS] [-- CTEST_ARGS...]
#   -n  rounds (default 3)
#   -b  a build folder whose ctest suite runs each round (default: build); give it more than once
#       to run several suites at the same time, e.g. -b build -b build-asan
#   -p  copies of each suite run at once in every round (default 1; 2 doubles the load)
#   -j  ctest parallelism of each copy (default: half the processors)
#   --full  each round is a whole scripts/test.sh instead (set-up, builds, every stage); with -p 2
#       the second copy is the ctest suite of "build" run beside it (on a tree already built)
# Every copy runs in its own network namespace (scripts/ctest-ns.sh), so fixed ports never clash.
# Logs go to soak-logs/ (or $SOAK_LOGS). Exit status 0 only when every round passed.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
cd "$ROOT"

rounds=3
copies=1
jobs=$(( $(nproc) / 2 > 0 ? $(nproc) / 2 : 1 ))
full=0
dirs=()
while [ $# -gt 0 ]; do
  case $1 in
    -n) rounds=$2; shift 2 ;;
    -b) dirs+=("$2"); shift 2 ;;
    -p) copies=$2; shift 2 ;;
    -j) jobs=$2; shift 2 ;;
    --full) full=1; shift ;;
    --) shift; break ;;
    -h|--help) sed -n '2,13p' "$0"; exit 0 ;;
    *) echo "soak.sh: unknown argument $1" >&2; exit 2 ;;
  esac
done
extra=("$@")
[ ${#dirs[@]} -gt 0 ] || dirs=(build)
if [ "$full" -eq 0 ]; then
  for d in "${dirs[@]}"; do
    [ -f "$d/CTestTestfile.cmake" ] || { echo "soak.sh: $d is not a configured build folder" >&2; exit 2; }
  done
fi
LOGS=${SOAK_LOGS:-$ROOT/soak-logs}
mkdir -p "$LOGS"

# One copy: runs and leaves "<status> <seconds> <summary>" in $log.result.
run_copy() {  # log, command...
  local log=$1; shift
  local start=$SECONDS rc=0
  "$@" >"$log" 2>&1 || rc=$?
  local summary
  summary=$(grep -E '[0-9]+% tests passed|all stages:' "$log" | tail -1 || true)
  echo "$rc $((SECONDS - start)) ${summary:-no summary}" >"$log.result"
}

passed_rounds=0
for round in $(seq 1 "$rounds"); do
  round_start=$SECONDS
  pids=()
  logs=()
  if [ "$full" -eq 1 ]; then
    log="$LOGS/round$round-full.log"
    run_copy "$log" env SAMBLOR_JOBS="$jobs" bash scripts/test.sh & pids+=($!); logs+=("$log")
    for c in $(seq 2 "$copies"); do
      log="$LOGS/round$round-build-copy$c.log"
      run_copy "$log" bash scripts/ctest-ns.sh build -j "$jobs" "${extra[@]}" & pids+=($!); logs+=("$log")
    done
  else
    for d in "${dirs[@]}"; do
      for c in $(seq 1 "$copies"); do
        log="$LOGS/round$round-$(basename "$d")-copy$c.log"
        run_copy "$log" bash scripts/ctest-ns.sh "$d" -j "$jobs" "${extra[@]}" & pids+=($!); logs+=("$log")
      done
    done
  fi
  for p in "${pids[@]}"; do wait "$p" || true; done
  ok=1
  for log in "${logs[@]}"; do
    read -r rc secs summary <"$log.result"
    name=$(basename "$log" .log)
    if [ "$rc" -eq 0 ]; then
      echo "round $round: $name passed in ${secs}s ($summary)"
    else
      ok=0
      echo "round $round: $name FAILED in ${secs}s ($summary); log: $log"
      grep -E '^\s+[0-9]+ - .*\((Failed|Timeout|SEGFAULT|Subprocess aborted|Exception|Not Run)' "$log" | sed 's/^/    /' || true
    fi
  done
  echo "round $round: $([ $ok -eq 1 ] && echo passed || echo FAILED) ($((SECONDS - round_start))s)"
  [ $ok -eq 1 ] && passed_rounds=$((passed_rounds + 1))
done
echo "soak: $passed_rounds of $rounds rounds passed"
[ "$passed_rounds" -eq "$rounds" ]
