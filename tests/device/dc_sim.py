#!/usr/bin/env python3
"""Runs the simulated peers (sim/run.py's start_all) for the device-controller tests and also
writes every device event as a JSON line to --device-events, so a test can read what the device
received (logins, PTZ, talk, stream type, search, playback). Lines a test appends to --control
change the cloud's path of a device at run time: {"path": udid, "mode": "offline" | "direct" | ...}.

    dc_sim.py --config FILE --settings-out FILE --device-events FILE --event-log FILE
              [--fixtures DIR] [--lifetime SECONDS]

Prints the READY lines of sim/run.py, then a bare READY.
"""

import argparse
import json
import os
import signal
import sys
import threading

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "sim"))

import cloud  # noqa: E402
import run  # noqa: E402


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--config", required=True)
    ap.add_argument("--settings-out", required=True)
    ap.add_argument("--device-events", required=True)
    ap.add_argument("--event-log")
    ap.add_argument("--control", help="JSON lines of run-time changes, read while running")
    ap.add_argument("--fixtures", default=os.environ.get("SAMBLOR_FIXTURES"))
    ap.add_argument("--lifetime", type=float, default=600)
    args = ap.parse_args()

    with open(args.config, encoding="utf-8") as f:
        cfg = json.load(f)
    with open(os.path.join(ROOT, "resources", "settings.json"), encoding="utf-8") as f:
        template = json.load(f)
    done = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: done.set())
    signal.signal(signal.SIGINT, lambda *_: done.set())
    peers = run.start_all(cfg, template, True, args.fixtures, None, args.event_log)
    try:
        tmp = args.settings_out + ".tmp"
        with open(tmp, "w", encoding="utf-8") as f:
            json.dump(peers.settings, f)
        os.replace(tmp, args.settings_out)
        for line in peers.ready_lines():
            print(line)
        print("READY", flush=True)
        written = {d.udid: 0 for d in peers.devices}
        controls_done = 0
        while True:
            stop = done.wait(0.05) or done.is_set()
            if args.control and os.path.exists(args.control):
                with open(args.control, encoding="utf-8") as f:
                    lines = [l for l in f.read().splitlines() if l.strip()]
                for line in lines[controls_done:]:
                    change = json.loads(line)
                    if "path" in change:
                        peers.cloud.set_path(change["path"], cloud.normalise_path(change.get("mode", "direct")))
                controls_done = len(lines)
            with open(args.device_events, "a", encoding="utf-8") as out:
                for d in peers.devices:
                    with d._lock:
                        fresh = d.events[written[d.udid]:]
                        written[d.udid] = len(d.events)
                    for e in fresh:
                        out.write(json.dumps(e, default=str) + "\n")
            if stop:
                break
            args.lifetime -= 0.05
            if args.lifetime <= 0:
                break
    finally:
        peers.stop()
    return 0


if __name__ == "__main__":
    sys.exit(main())
