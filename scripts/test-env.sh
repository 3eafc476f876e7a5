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

# X display for the GL tests. The server picks a free display number itself and writes it to
# the descriptor, so test environments started at the same moment never race for one.
exec 3>"$WORK/display"
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp >"$WORK/xvfb.log" 2>&1 &
XVFB_PID=$!
exec 3>&-
for _ in $(seq 1 400); do
  [ -s "$WORK/display" ] && break
  kill -0 "$XVFB_PID" 2>/dev/null || break
  sleep 0.05
done
DISPLAY_NUM=$(tr -dc '0-9' <"$WORK/display")
if [ -z "$DISPLAY_NUM" ]; then
  echo "test-env: Xvfb did not start:" >&2
  cat "$WORK/xvfb.log" >&2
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
