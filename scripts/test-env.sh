#!/usr/bin/env bash
# Runs a command inside the test environment: a D-Bus session with an unlocked keyring, an Xvfb
# display, and a user-mode PulseAudio with a null sink and a microphone fed from it.
# Called by test.sh inside the test network namespace (under dbus-run-session).
set -euo pipefail
WORK=$(mktemp -d /tmp/samblor-env.XXXXXX)
cleanup() {
  [ -n "${PULSE_PID:-}" ] && kill "$PULSE_PID" 2>/dev/null || true
  [ -n "${XVFB_PID:-}" ] && kill "$XVFB_PID" 2>/dev/null || true
  [ -n "${KEYRING_PID:-}" ] && kill "$KEYRING_PID" 2>/dev/null || true
  if [ -n "${XVFB_PID:-}" ]; then wait "$XVFB_PID" 2>/dev/null || true; fi
  [ -n "${DISPLAY_CLAIM:-}" ] && rm -rf "$DISPLAY_CLAIM"
  rm -rf "$WORK"
}
trap cleanup EXIT

export SAMBLOR_NETNS=${SAMBLOR_NETNS:-1}
export XDG_RUNTIME_DIR=$WORK/run HOME=$WORK/home
# A temporary folder of this run's own: tests that name fixed files in it never meet the files of
# another run (another user's, or a suite running beside this one).
export TMPDIR=$WORK/tmp TEST_TMPDIR=$WORK/tmp
mkdir -p "$XDG_RUNTIME_DIR" "$HOME" "$TMPDIR"
chmod 700 "$XDG_RUNTIME_DIR"

# Secret Service: a throw-away keyring, unlocked.
if command -v gnome-keyring-daemon >/dev/null && [ -n "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then
  eval "$(printf 'samblor-test\n' | gnome-keyring-daemon --unlock --components=secrets 2>/dev/null)" || true
  KEYRING_PID=${GNOME_KEYRING_PID:-}
  printf 'samblor-test\n' | gnome-keyring-daemon --start --components=secrets >/dev/null 2>&1 || true
fi

# X display for the GL tests. Runs started at the same moment (soak runs, other users) must never
# share or race for a display: each claims a number atomically (a folder only one mkdir makes,
# holding the claimant's pid, so a claim left by a killed run is taken back), then starts Xvfb on
# it, which reports on the descriptor once it accepts clients; a number that fails is skipped.
start_xvfb() {
  local n claim
  for n in $(seq 200 999); do
    claim=/tmp/samblor-display-$n
    if ! mkdir "$claim" 2>/dev/null; then
      local owner
      owner=$(cat "$claim/pid" 2>/dev/null || true)
      [ -n "$owner" ] && [ -d "/proc/$owner" ] && continue
      [ -z "$owner" ] && [ -n "$(find "$claim" -maxdepth 0 -mmin -1 2>/dev/null)" ] && continue  # being made
      rm -rf "$claim"
      mkdir "$claim" 2>/dev/null || continue
    fi
    echo $$ >"$claim/pid"
    [ -e "/tmp/.X$n-lock" ] && { rm -rf "$claim"; continue; }
    : >"$WORK/display"
    exec 3>"$WORK/display"
    Xvfb ":$n" -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp >"$WORK/xvfb.log" 2>&1 &
    XVFB_PID=$!
    exec 3>&-
    for _ in $(seq 1 400); do
      [ -s "$WORK/display" ] && break
      kill -0 "$XVFB_PID" 2>/dev/null || break
      sleep 0.05
    done
    if [ -s "$WORK/display" ] && kill -0 "$XVFB_PID" 2>/dev/null; then
      DISPLAY_NUM=$n
      DISPLAY_CLAIM=$claim
      return 0
    fi
    kill "$XVFB_PID" 2>/dev/null || true
    wait "$XVFB_PID" 2>/dev/null || true
    XVFB_PID=
    rm -rf "$claim"
  done
  return 1
}
if ! start_xvfb; then
  echo "test-env: Xvfb did not start:" >&2
  cat "$WORK/xvfb.log" >&2 || true
  exit 1
fi
export DISPLAY=":$DISPLAY_NUM"

# PulseAudio: "samblor_null" sink; the default source plays back what the sink plays.
cat >"$WORK/pulse.pa" <<PA
load-module module-native-protocol-unix auth-anonymous=1 socket=$XDG_RUNTIME_DIR/pulse/native
load-module module-null-sink sink_name=samblor_null rate=8000 channels=1
load-module module-null-sink sink_name=samblor_mic_feed rate=8000 channels=1
load-module module-remap-source source_name=samblor_mic master=samblor_mic_feed.monitor
set-default-sink samblor_null
set-default-source samblor_mic
PA
mkdir -p "$XDG_RUNTIME_DIR/pulse"
pulseaudio -n -F "$WORK/pulse.pa" --daemonize=no --exit-idle-time=-1 --disallow-exit \
  --log-target=file:"$WORK/pulse.log" >/dev/null 2>&1 &
PULSE_PID=$!
export PULSE_SERVER=unix:$XDG_RUNTIME_DIR/pulse/native

for _ in $(seq 1 400); do
  [ -S "$XDG_RUNTIME_DIR/pulse/native" ] && [ -e "/tmp/.X11-unix/X$DISPLAY_NUM" ] && break
  sleep 0.05
done

"$@"
