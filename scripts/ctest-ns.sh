#!/usr/bin/env bash
# Runs ctest on one build folder inside a private network namespace and the test environment,
# as test.sh does, for working on a few tests: scripts/ctest-ns.sh BUILD_DIR [ctest args...]
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
dir=$(cd "$1" && pwd); shift
NS=samblor-dev-$$
cleanup() { ip netns del "$NS" 2>/dev/null || true; }
trap cleanup EXIT
ip netns add "$NS"
ip netns exec "$NS" ip link set lo up
ip netns exec "$NS" ip route add 224.0.0.0/4 dev lo
ip netns exec "$NS" ip route add 255.255.255.255/32 dev lo
ip netns exec "$NS" dbus-run-session -- bash "$ROOT/scripts/test-env.sh" \
  ctest --test-dir "$dir" --output-on-failure "$@"
