#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: unit, ui, gl and e2e tests inside a
# private network namespace, then the sanitizer builds (ASan+UBSan on unit and e2e, TSan on e2e)
# and short fuzz runs. Fails on any failure.
# Root is needed only to install missing packages; an ordinary user runs it where the kernel
# allows unprivileged user namespaces (see scripts/netns.sh).
# SAMBLOR_JOBS sets the build and test parallelism (default: the number of processors).
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
cd "$ROOT"
JOBS=${SAMBLOR_JOBS:-$(nproc)}
FUZZ_SECONDS=${FUZZ_SECONDS:-30}
STAGES=${SAMBLOR_STAGES:-"main asan tsan fuzz"}

bash scripts/setup.sh
bash scripts/fixtures.sh "$ROOT/build/fixtures"

configure() {  # dir, extra args...
  local dir=$1; shift
  cmake -S "$ROOT" -B "$dir" -G Ninja -DSAMBLOR_STRICT=ON -DSAMBLOR_FIXTURES="$ROOT/build/fixtures" "$@" >"$dir.configure.log" 2>&1 \
    || { cat "$dir.configure.log"; exit 1; }
}

PASSED=0
FAILED=0
run_ctest() {  # build dir, ctest args...
  local dir=$1; shift
  local log
  log=$(mktemp)
  set +e
  # Each run gets its own network namespace with only loopback.
  bash "$ROOT/scripts/ctest-ns.sh" "$dir" -j "$JOBS" "$@" 2>&1 | tee "$log"
  local rc=${PIPESTATUS[0]}
  set -e
  local line
  line=$(grep -E '[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" | tail -1 || true)
  if [ -n "$line" ]; then
    local failed total
    failed=$(sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\1/' <<<"$line")
    total=$(sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\2/' <<<"$line")
    PASSED=$((PASSED + total - failed))
    FAILED=$((FAILED + failed))
  elif [ "$rc" -ne 0 ]; then
    FAILED=$((FAILED + 1))
  fi
  rm -f "$log"
  return "$rc"
}

STATUS=0
for stage in $STAGES; do
  case $stage in
    main)
      echo "== main build"
      configure build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSAMBLOR_WERROR=ON
      ninja -C build -j "$JOBS"
      run_ctest build || STATUS=1
      ;;
    asan)
      echo "== ASan+UBSan build: unit and e2e"
      configure build-asan -DCMAKE_BUILD_TYPE=Debug -DSAMBLOR_UI=OFF -DSAMBLOR_SANITIZE=address,undefined
      ninja -C build-asan -j "$JOBS"
      ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
        run_ctest build-asan -L 'unit|e2e' -LE py || STATUS=1
      ;;
    tsan)
      echo "== TSan build: e2e"
      configure build-tsan -DCMAKE_BUILD_TYPE=Debug -DSAMBLOR_UI=OFF -DSAMBLOR_SANITIZE=thread
      ninja -C build-tsan -j "$JOBS"
      if ctest --test-dir build-tsan -N -L e2e -LE py | grep -q 'Total Tests: [1-9]'; then
        TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 run_ctest build-tsan -L e2e -LE py || STATUS=1
      else
        echo "no e2e tests yet"
      fi
      ;;
    fuzz)
      echo "== fuzz build: ${FUZZ_SECONDS}s a target"
      CC=clang-14 CXX=clang++-14 configure build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSAMBLOR_UI=OFF -DSAMBLOR_FUZZ=ON
      ninja -C build-fuzz -j "$JOBS"
      mapfile -t fuzzers < <(find build-fuzz/fuzz -maxdepth 1 -type f -executable -name 'fuzz_*' | sort)
      pids=()
      for f in "${fuzzers[@]}"; do
        name=$(basename "$f")
        corpus=$(mktemp -d)
        [ -d "fuzz/corpus/$name" ] && cp -r "fuzz/corpus/$name/." "$corpus/"
        ( bash "$ROOT/scripts/netns.sh" "$f" -max_total_time="$FUZZ_SECONDS" -rss_limit_mb=2048 -print_final_stats=0 \
            "$corpus" >"build-fuzz/$name.log" 2>&1; rc=$?; rm -rf "$corpus"; exit $rc ) &
        pids+=("$!:$name")
      done
      for entry in "${pids[@]}"; do
        pid=${entry%%:*}; name=${entry#*:}
        if wait "$pid"; then
          echo "fuzz $name: no finding"; PASSED=$((PASSED + 1))
        else
          echo "fuzz $name: FAILED"; tail -40 "build-fuzz/$name.log"; FAILED=$((FAILED + 1)); STATUS=1
        fi
      done
      ;;
  esac
done

echo "all stages: $PASSED passed, $FAILED failed"
exit $STATUS
