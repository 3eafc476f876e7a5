#!/usr/bin/env bash
# Runs ctest on one build folder inside a private network namespace and the test environment,
# as test.sh does, for working on a few tests: scripts/ctest-ns.sh BUILD_DIR [ctest args...]
# Works as root and, where the kernel allows unprivileged user namespaces, as an ordinary user.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
dir=$(cd "$1" && pwd); shift
exec bash "$ROOT/scripts/netns.sh" dbus-run-session -- bash "$ROOT/scripts/test-env.sh" \
  ctest --test-dir "$dir" --output-on-failure "$@"
