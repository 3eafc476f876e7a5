#!/usr/bin/env bash
# Builds the app and runs it against the simulated cloud, account service and devices.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
cd "$ROOT"
bash scripts/setup.sh
bash scripts/fixtures.sh "$ROOT/build/fixtures"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSAMBLOR_FIXTURES="$ROOT/build/fixtures" >/dev/null
ninja -C build samblor

SETTINGS=$(mktemp /tmp/samblor-settings.XXXXXX.json)
python3 sim/run.py --config sim/demo.json --fixtures "$ROOT/build/fixtures" --settings-out "$SETTINGS" &
SIM=$!
trap 'kill $SIM 2>/dev/null || true; wait $SIM 2>/dev/null || true; rm -f "$SETTINGS"' EXIT
for _ in $(seq 1 100); do [ -s "$SETTINGS" ] && break; sleep 0.1; done

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  xvfb-run -a -s "-screen 0 1280x1024x24" ./build/src/ui/samblor --settings "$SETTINGS" "$@"
else
  ./build/src/ui/samblor --settings "$SETTINGS" "$@"
fi
