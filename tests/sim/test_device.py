"""The simulated device, driven with OWSP packets written here by hand.

Media checks compare against ffprobe's own cut of the fixtures, not the simulator's.
"""

import json
import os
import re
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "sim"))
sys.path.insert(0, HERE)
import device  # noqa: E402
from test_sct import Phone  # noqa: E402

FIX = None
_tmp = None
NEEDED = {
    "h264_320x240_3byte.h264": ["-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25", "-t", "2",
                                "-c:v", "libx264", "-pix_fmt", "yuv420p", "-g", "25", "-bf", "0",
                                "-x264-params", "repeat-headers=1", "-f", "h264"],
    "h264_640x480_4byte.h264": None,    # made from the 640x480 main clip below when missing
    "h264_640x480_main.h264": ["-f", "lavfi", "-i", "testsrc2=size=640x480:rate=25", "-t", "2",
                               "-c:v", "libx264", "-profile:v", "main", "-pix_fmt", "yuv420p",
                               "-g", "25", "-bf", "0", "-x264-params", "repeat-headers=1",
                               "-f", "h264"],
    "audio_8k.alaw": ["-f", "lavfi", "-i", "sine=frequency=440:sample_rate=8000", "-t", "2",
                      "-c:a", "pcm_alaw", "-f", "alaw"],
}


def setUpModule():
    global FIX, _tmp
    env = os.environ.get("SAMBLOR_FIXTURES")
    if env and all(os.path.exists(os.path.join(env, n)) for n in NEEDED):
        FIX = env
        return
    _tmp = tempfile.mkdtemp(prefix="simdev-fix-")
    FIX = _tmp
    for name, args in NEEDED.items():
        src = os.path.join(env, name) if env else None
        if src and os.path.exists(src):
            shutil.copy(src, os.path.join(FIX, name))
        elif args:
            subprocess.run(["ffmpeg", "-nostdin", "-loglevel", "error", "-y"] + args
                           + [os.path.join(FIX, name)], check=True)
    four = os.path.join(FIX, "h264_640x480_4byte.h264")
    if not os.path.exists(four):
        with open(os.path.join(FIX, "h264_640x480_main.h264"), "rb") as f:
            data = f.read()
        out = re.sub(rb"(?<!\x00)\x00\x00\x01", b"\x00\x00\x00\x01", data)
        with open(four, "wb") as f:
            f.write(out)


def tearDownModule():
    if _tmp:
        shutil.rmtree(_tmp, ignore_errors=True)


def probe_units(name):
    """(size, key) of every access unit, as ffprobe's H.264 parser cuts the file."""
    out = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "packet=size,flags",
                          "-of", "csv=p=0", os.path.join(FIX, name)],
                         capture_output=True, text=True, check=True).stdout
    res = []
    for line in out.split():
        size, flags = line.split(",")[:2]
        res.append((int(size), flags.startswith("K")))
    return res


# ----- packets as the app writes them -----

def owsp(seq, *tlvs):
    body = struct.pack("<I", seq) + b"".join(struct.pack("<HH", t, len(v)) + v for t, v in tlvs)
    return struct.pack(">I", len(body)) + body


def pad(s, n):
    b = s.encode()[:n]
    return b + b"\0" * (n - len(b))


def login_ext(user="admin", pwd="secret", dev_id=7, mask=1, mode=1, kind=2, word53=2):
    rec = (b"\0" + pad(user, 32) + pad(pwd, 16) + struct.pack("<II", dev_id, word53)
           + b"\0\0\0" + struct.pack("<IBB", mask, mode, kind) + b"\0\0")
    assert len(rec) == 68
    return owsp(0, (40, struct.pack("<HH", 5, 0)), (41, rec))


def login_short(user="admin", pwd="secret", dev_id=7, channel=0):
    rec = pad(user, 32) + pad(pwd, 16) + struct.pack("<IBBH", dev_id, 0, channel, 0)
    return owsp(0, (40, struct.pack("<HH", 3, 7)), (41, rec))


def datetime_words(y, mo, d, h, mi, s):
    return struct.pack("<7I", 0, y, mo, d, h, mi, s)


class Link:
    """One connection to the simulator with an OWSP packet reader."""

    def __init__(self, sock):
        self.sock = sock
        self.sock.settimeout(5)
        self.buf = b""

    @classmethod
    def tcp(cls, port):
        return cls(socket.create_connection(("127.0.0.1", port), timeout=5))

    def send(self, data):
        self.sock.sendall(data)

    def packet(self, timeout=5.0):
        """The TLVs [(type, value)] of the next packet, or None at the end or time-out."""
        end = time.monotonic() + timeout
        while True:
            if len(self.buf) >= 4:
                n = struct.unpack(">I", self.buf[:4])[0]
                if n >= 0x80000 or n < 4:
                    raise ValueError("bad length word %#x" % n)
                if len(self.buf) >= 4 + n:
                    body, self.buf = self.buf[8:4 + n], self.buf[4 + n:]
                    return tlvs(body)
            left = end - time.monotonic()
            if left <= 0:
                return None
            self.sock.settimeout(left)
            try:
                chunk = self.sock.recv(65536)
            except socket.timeout:
                return None
            if not chunk:
                return None
            self.buf += chunk

    def until(self, t, timeout=5.0, limit=2000):
        """Reads packets until one holds TLV t; returns (value, every TLV read)."""
        seen = []
        for _ in range(limit):
            p = self.packet(timeout)
            if p is None:
                return None, seen
            seen += p
            for typ, v in p:
                if typ == t:
                    return v, seen
        return None, seen

    def close(self):
        self.sock.close()


def packets(stream):
    """Whole packets of a byte stream, each as its TLVs."""
    out = []
    while len(stream) >= 8:
        n = struct.unpack(">I", stream[:4])[0]
        if len(stream) < 4 + n:
            break
        out.append(tlvs(stream[8:4 + n]))
        stream = stream[4 + n:]
    return out


def tlvs(body):
    out = []
    off = 0
    while off + 4 <= len(body):
        t, n = struct.unpack_from("<HH", body, off)
        if t == 100:                       # a whole key frame runs to the end of the packet
            out.append((t, body[off + 4:]))
            break
        out.append((t, body[off + 4:off + 4 + n]))
        off += 4 + n
    return out


class Frames:
    """Assembles video frames from TLVs the way the app's parser is meant to."""

    def __init__(self):
        self.frames = []          # dicts: data, key, index, ts, channel, layout
        self.audio = []
        self.info = None
        self.buf = None
        self.length = 0
        self.key = False
        self.kinds = []

    def feed(self, items):
        for t, v in items:
            if t == 99:
                ch, _, _, idx, ts = struct.unpack("<BBHII", v)
                self.info, self.length = (ch, idx, ts), 0
            elif t == 109:
                ch, _, _, idx, ts, ln = struct.unpack("<BBHIII", v)
                self.info, self.length = (ch, idx, ts), ln
            elif t in (100, 101, 102, 106):
                self.add(v, t in (100, 106), t)
            elif t == 103:
                self.buf, self.key = bytearray(v), True
                self.kinds = [t]
            elif t in (104, 107):
                self.buf += v
                self.kinds.append(t)
            elif t in (105, 108):
                self.buf += v
                self.kinds.append(t)
                if len(self.buf) == self.length:
                    self.add(bytes(self.buf), self.key, tuple(self.kinds))
                else:
                    raise AssertionError("pieces add up to %d, announced %d"
                                         % (len(self.buf), self.length))
                self.buf = None
            elif t == 98:
                self.audio.append(v)

    def add(self, data, key, layout):
        ch, idx, ts = self.info
        self.frames.append({"data": data, "key": key, "index": idx, "ts": ts, "channel": ch,
                            "layout": layout})


def stream_cfg(**kw):
    s = {"video": "h264_320x240_3byte.h264", "fps": 100}
    s.update(kw)
    return s


def camera(**kw):
    cfg = {"udid": "SIM0001", "name": "Front door", "kind": "camera", "user": "admin",
           "password": "secret", "channels": 1, "version": 5, "tcp_port": 0, "sct_port": None,
           "stream": stream_cfg(), "info": {"companyID": "ACME", "productID": "P-9",
                                            "deviceName": "Door", "swVersion": "5.1.2",
                                            "manufactureDate": "2022-11-3"}}
    cfg.update(kw)
    return cfg


class DeviceCase(unittest.TestCase):
    def start(self, **kw):
        dev = device.DeviceSim(camera(**kw), fixtures_dir=FIX).start()
        self.addCleanup(dev.stop)
        return dev

    def connect(self, dev):
        link = Link.tcp(dev.tcp_port)
        self.addCleanup(link.close)
        return link

    def logged_in(self, dev, **login):
        link = self.connect(dev)
        link.send(login_ext(**login))
        p = link.packet()
        self.assertEqual([t for t, _ in p], [40, 42])
        self.assertEqual(struct.unpack("<H", p[1][1][:2])[0], 1)
        return link

    def collect(self, link, n, frames=None):
        frames = frames or Frames()
        while len(frames.frames) < n:
            p = link.packet()
            self.assertIsNotNone(p, "stream ended after %d frames" % len(frames.frames))
            frames.feed(p)
        return frames


class LoginTest(DeviceCase):
    def test_extended_login_results(self):
        cases = [  # name, login args, device args, expected result
            ("accepted", {}, {}, 1),
            ("wrong password", {"pwd": "nope"}, {}, 2),
            ("wrong user", {"user": "root"}, {}, 2),
            ("channel beyond the device", {"mask": 1 << 3}, {}, 24),
            ("no channel", {"mask": 0}, {}, 24),
            ("fields aligned to four bytes", {"word53": 0}, {}, 3),
            ("unknown connect mode", {"mode": 0}, {}, 3),
            ("refusal 2", {}, {"faults": {"login_result": 2}}, 2),
            ("refusal 4", {}, {"faults": {"login_result": 4}}, 4),
            ("refusal 5", {}, {"faults": {"login_result": 5}}, 5),
            ("refusal 24", {}, {"faults": {"login_result": 24}}, 24),
            ("refusal 3", {}, {"faults": {"login_result": 3}}, 3),
            ("4-channel recorder, channel 3", {"mask": 1 << 3}, {"channels": 4, "kind": "dvr"}, 1),
        ]
        for name, login, dev_args, expect in cases:
            with self.subTest(name):
                dev = self.start(**dev_args)
                link = self.connect(dev)
                link.send(login_ext(**login))
                p = link.packet()
                self.assertEqual(p[0], (40, struct.pack("<HH", 5, 0)))
                self.assertEqual(p[1][0], 42)
                self.assertEqual(len(p[1][1]), 4)
                self.assertEqual(struct.unpack("<H", p[1][1][:2])[0], expect)
                ev = dev.events_of("login")[-1]
                self.assertEqual(ev["result"], expect)
                self.assertEqual(ev["form"], "extended")
                if expect != 1:
                    self.assertIsNone(link.packet(0.3), "nothing follows a refusal")

    def test_accepted_login_sends_info_then_format(self):
        dev = self.start(stream=stream_cfg(audio="audio_8k.alaw", audio_format="g711a"))
        link = self.logged_in(dev, dev_id=77)
        info, _ = link.until(70)
        self.assertEqual(len(info), 74)
        self.assertEqual(info[0:16], pad("ACME", 16))
        self.assertEqual(info[16:32], pad("P-9", 16))
        self.assertEqual(info[32:48], pad("Door", 16))
        self.assertEqual(info[48:64], pad("5.1.2", 16))
        self.assertEqual(struct.unpack("<HBB", info[64:68]), (2022, 11, 3))
        self.assertEqual(info[68], 1)
        fmt, _ = link.until(203)
        self.assertEqual(len(fmt), 40)
        self.assertIn(fmt[2], (1, 2))                              # audio present
        self.assertEqual(struct.unpack("<HHB", fmt[12:17]), (320, 240, 100))
        rate, = struct.unpack("<I", fmt[20:24])
        code, chans = struct.unpack("<HH", fmt[28:32])
        self.assertEqual((rate, code, chans), (8000, 31257, 1))
        ev = dev.events_of("login")[0]
        self.assertEqual((ev["user"], ev["password_ok"], ev["device_id"], ev["channel"],
                          ev["mode"], ev["kind"]), ("admin", True, 77, 0, 1, 2))
        self.assertEqual(dev.events_of("version")[0]["main"], 5)

    def test_alternative_record_types(self):
        dev = self.start(version_tlv=39, info_tlv=71)
        link = self.connect(dev)
        link.send(login_ext())
        self.assertEqual([t for t, _ in link.packet()], [39, 42])
        self.assertEqual(len(link.until(71)[0]), 74)

    def test_short_login_on_current_device(self):
        dev = self.start()
        link = self.connect(dev)
        pkt = login_short(channel=0)
        self.assertEqual(len(pkt), 76)
        link.send(pkt)
        p = link.packet()
        self.assertEqual([t for t, _ in p], [40, 42])
        self.assertEqual(struct.unpack("<H", p[1][1][:2])[0], 1)
        self.assertEqual(dev.events_of("login")[0]["form"], "short")
        self.assertIsNotNone(link.until(203)[0])

    def test_version3_device_wants_the_short_login(self):
        dev = self.start(version=3)
        link = self.connect(dev)
        link.send(login_ext())
        self.assertEqual(link.packet(), [(40, struct.pack("<HH", 3, 0))])
        self.assertIsNone(link.packet(0.3))
        link.close()
        link = self.connect(dev)
        link.send(login_short())
        p = link.packet()
        self.assertEqual(p[0], (40, struct.pack("<HH", 3, 0)))
        self.assertEqual(struct.unpack("<H", p[1][1][:2])[0], 1)
        frames = self.collect(link, 3)
        self.assertEqual(frames.frames[0]["channel"], 0)          # old devices count from 0

    def test_version_fault_knob_matches_config(self):
        dev = self.start(faults={"version": 3})
        link = self.connect(dev)
        link.send(login_ext())
        self.assertEqual(link.packet(), [(40, struct.pack("<HH", 3, 0))])

    def test_commands_before_login_are_refused(self):
        dev = self.start()
        link = self.connect(dev)
        link.send(owsp(0, (51, struct.pack("<IBBH", 0, 1, 9, 0))))
        link.send(owsp(0, (49, b"\0" * 4)))
        time.sleep(0.2)
        self.assertEqual(dev.events_of("ptz"), [])
        self.assertEqual(dev.events_of("refused")[0]["tlv"], 51)
        self.assertEqual(len(dev.events_of("heartbeat")), 1)


class VideoTest(DeviceCase):
    def check_against_ffprobe(self, frames, name):
        units = probe_units(name)
        n = len(frames.frames)
        self.assertEqual([(len(f["data"]), f["key"]) for f in frames.frames], units[:n])
        with open(os.path.join(FIX, name), "rb") as f:
            data = f.read()
        self.assertTrue(data.startswith(b"".join(f["data"] for f in frames.frames)))

    def test_every_layout_carries_the_clip_unchanged(self):
        cases = [("whole", "h264_320x240_3byte.h264"), ("whole106", "h264_320x240_3byte.h264"),
                 ("pieces", "h264_640x480_4byte.h264"), ("mixed", "h264_640x480_4byte.h264")]
        for layout, clip in cases:
            with self.subTest(layout=layout, clip=clip):
                dev = self.start(stream=stream_cfg(video=clip, layout=layout))
                link = self.logged_in(dev)
                n = len(probe_units(clip))
                frames = self.collect(link, n + 2)
                self.check_against_ffprobe(_first(frames, n), clip)
                idx = [f["index"] for f in frames.frames]
                self.assertEqual(idx, list(range(idx[0], idx[0] + len(idx))))
                ts = [f["ts"] for f in frames.frames]
                self.assertEqual(ts, sorted(ts))
                self.assertEqual(ts[1] - ts[0], 10)              # 100 frames per second
                self.assertTrue(frames.frames[n]["key"], "the clip loops from its key frame")
                self.assertEqual({f["channel"] for f in frames.frames}, {1})
                layouts = {f["layout"] for f in frames.frames if f["key"]}
                expect = {"whole": {100}, "whole106": {106}, "pieces": {(103, 104, 105),
                                                                        (103, 107, 108)}}
                if layout in expect:
                    self.assertTrue(layouts <= expect[layout], layouts)
                else:
                    self.assertTrue({100, 106} <= layouts and len(layouts) >= 3, layouts)
                self.assertTrue({f["layout"] for f in frames.frames if not f["key"]}
                                <= {101, 102})

    def test_channel_and_second_stream(self):
        dev = self.start(channels=2, kind="dvr",
                         streams=[stream_cfg(), stream_cfg(video="h264_640x480_4byte.h264")])
        link = self.logged_in(dev, mask=2)
        fmt, _ = link.until(203)
        self.assertEqual(struct.unpack("<HH", fmt[12:16]), (640, 480))
        frames = self.collect(link, 2)
        self.assertEqual(frames.frames[0]["channel"], 2)

    def test_stream_type_switch(self):
        dev = self.start(stream=stream_cfg(types={"5": stream_cfg(
            video="h264_640x480_4byte.h264")}))
        link = self.logged_in(dev)
        link.until(203)
        link.send(owsp(1, (431, struct.pack("<IHHI", 77, 0, 0, 5))))
        fmt, seen = link.until(203)
        self.assertEqual(struct.unpack("<HH", fmt[12:16]), (640, 480))
        frames = Frames()
        frames.feed([x for x in seen if x[0] != 203])
        self.collect(link, len(frames.frames) + 1, frames)
        self.assertTrue(frames.frames[-1]["key"])
        ev = dev.events_of("stream_type")[0]
        self.assertEqual((ev["device_id"], ev["channel"], ev["stream_type"]), (77, 0, 5))

    def test_audio_frames_follow_the_fixture(self):
        dev = self.start(stream=stream_cfg(audio="audio_8k.alaw", audio_format="g711a"))
        link = self.logged_in(dev)
        frames = Frames()
        infos = []
        while len(frames.audio) < 10:
            p = link.packet()
            frames.feed(p)
            infos += [v for t, v in p if t == 97]
            if any(t == 98 for t, _ in p):
                self.assertEqual([t for t, _ in p], [97, 98])
        with open(os.path.join(FIX, "audio_8k.alaw"), "rb") as f:
            alaw = f.read()
        self.assertEqual(b"".join(frames.audio), alaw[:3200])
        self.assertEqual({len(a) for a in frames.audio}, {320})
        ts = [struct.unpack("<BBHI", v)[3] for v in infos]
        self.assertEqual(ts[:3], [0, 40, 80])


def _first(frames, n):
    f = Frames()
    f.frames = frames.frames[:n]
    return f


class FaultTest(DeviceCase):
    def test_stream_faults(self):
        dev = self.start(faults={"index_gap_every": 5, "fps_zero": True, "short_records": True})
        link = self.logged_in(dev)
        info, _ = link.until(70)
        self.assertEqual(len(info), 64)
        fmt, seen = link.until(203)
        self.assertEqual(len(fmt), 20)
        frames = Frames()
        frames.feed([x for x in seen if x[0] not in (70, 203)])
        self.collect(link, 12, frames)
        idx = [f["index"] for f in frames.frames[:12]]
        steps = [b - a for a, b in zip(idx, idx[1:])]
        self.assertEqual(steps.count(2), 2)
        self.assertEqual(set(steps), {1, 2})
        self.assertEqual(fmt[16], 0)                    # fps 0 announced; frames still flow

    def test_fps_zero_and_no_stream_format(self):
        dev = self.start(faults={"fps_zero": True})
        fmt, _ = self.logged_in(dev).until(203)
        self.assertEqual(fmt[16], 0)
        dev = self.start(faults={"no_stream_format": True})
        link = self.logged_in(dev)
        frames, seen = Frames(), []
        while len(frames.frames) < 5:
            p = link.packet()
            seen += p
            frames.feed(p)
        self.assertNotIn(203, [t for t, _ in seen])

    def test_close_after_frames(self):
        dev = self.start(faults={"close_after_frames": 7})
        link = self.logged_in(dev)
        frames = Frames()
        while True:
            p = link.packet()
            if p is None:
                break
            frames.feed(p)
        self.assertEqual(len(frames.frames), 7)

    def test_bad_length_words(self):
        dev = self.start(faults={"bad_length_every": 4})
        link = self.logged_in(dev)
        with self.assertRaises(ValueError):
            for _ in range(20):
                link.packet()

    def test_random_write_sizes_keep_the_stream_intact(self):
        dev = self.start(faults={"random_writes": 7, "seed": 3})
        link = self.logged_in(dev)
        frames = self.collect(link, 5)
        units = probe_units("h264_320x240_3byte.h264")
        self.assertEqual([len(f["data"]) for f in frames.frames[:5]], [u[0] for u in units[:5]])

    def test_silent_device_accepts_and_never_answers(self):
        dev = self.start(faults={"silent": True})
        link = self.connect(dev)
        link.send(login_ext())
        self.assertIsNone(link.packet(0.5))

    def test_bad_input_from_the_app_ends_the_session(self):
        cases = [
            ("length word too large", struct.pack(">I", 0x80000) + b"\0" * 12),
            ("length word below 4", struct.pack(">I", 2) + b"\0" * 12),
            ("TLV past the packet", struct.pack(">II", 12, 0) + struct.pack("<HH", 41, 200)
             + b"\0" * 4),
        ]
        for name, data in cases:
            with self.subTest(name):
                dev = self.start()
                link = self.connect(dev)
                link.send(data)
                self.assertIsNone(link.packet(2))
                self.assertTrue(dev.events_of("error"))
                # the device still serves the next connection
                self.logged_in(dev)

    def test_unknown_tlv_is_skipped(self):
        dev = self.start()
        link = self.connect(dev)
        link.send(owsp(0, (50, b"abc")) + login_ext())
        self.assertEqual([t for t, _ in link.packet()], [40, 42])
        self.assertEqual(dev.events_of("unknown_tlv")[0]["tlv"], 50)


class CommandTest(DeviceCase):
    def test_ptz_commands_are_recorded(self):
        dev = self.start()
        link = self.logged_in(dev)
        arg = struct.pack("<4I", 0, 0, 4, 0)
        pkt = owsp(0, (51, struct.pack("<IBBH", 0, 1, 9, 16) + arg))
        self.assertEqual(len(pkt), 36)
        link.send(pkt)
        link.send(owsp(0, (51, struct.pack("<IBBH", 0, 1, 0, 0))))
        link.send(owsp(0, (51, struct.pack("<IBBH", 0, 1, 6, 8) + arg)))   # length mismatch
        deadline = time.monotonic() + 3
        while len(dev.events_of("ptz")) < 3 and time.monotonic() < deadline:
            time.sleep(0.02)
        ptz = dev.events_of("ptz")
        self.assertEqual([(e["channel"], e["command"], e["args"]) for e in ptz],
                         [(1, 9, [0, 0, 4, 0]), (1, 0, []), (1, 6, [0, 0, 4, 0])])
        self.assertEqual([bool(e["problems"]) for e in ptz], [False, False, True])

    def test_talk_back_is_captured(self):
        out = tempfile.NamedTemporaryFile(delete=False)
        out.close()
        self.addCleanup(os.unlink, out.name)
        dev = self.start(talk_file=out.name, stream=stream_cfg(talk_code=31264))
        link = self.logged_in(dev)
        link.send(owsp(1, (331, struct.pack("<IB3s", 0, 1, b""))))
        rsp, _ = link.until(332)
        self.assertEqual(len(rsp), 28)
        self.assertEqual(struct.unpack("<H", rsp[:2])[0], 1)
        self.assertEqual(struct.unpack("<H", rsp[12:14])[0], 31264)
        chunks = [bytes([i]) * 480 for i in range(3)]
        for c in chunks:
            link.send(owsp(2, (97, struct.pack("<BBHI", 0, 0, 0, 200)), (98, c)))
        link.send(owsp(1, (331, struct.pack("<IB3s", 0, 2, b""))))
        link.send(owsp(2, (97, struct.pack("<BBHI", 0, 0, 0, 200)), (98, b"late")))
        deadline = time.monotonic() + 3
        while len(dev.events_of("talk_audio")) < 4 and time.monotonic() < deadline:
            time.sleep(0.02)
        self.assertEqual(bytes(dev.talk_audio), b"".join(chunks))
        with open(out.name, "rb") as f:
            self.assertEqual(f.read(), b"".join(chunks))
        self.assertEqual([e["action"] for e in dev.events_of("talk")], [1, 2])

    def test_talk_refused(self):
        dev = self.start(faults={"talk_result": 0})
        link = self.logged_in(dev)
        link.send(owsp(1, (331, struct.pack("<IB3s", 0, 1, b""))))
        rsp, _ = link.until(332)
        self.assertEqual(struct.unpack("<H", rsp[:2])[0], 0)
        link.send(owsp(2, (97, b"\0" * 8), (98, b"x" * 10)))
        time.sleep(0.2)
        self.assertEqual(bytes(dev.talk_audio), b"")

    def test_talk_answer_can_come_late(self):
        dev = self.start(faults={"talk_answer_after": 0.3})
        link = self.logged_in(dev)
        link.send(owsp(1, (331, struct.pack("<IB3s", 0, 1, b""))))
        rsp, _ = link.until(332)
        self.assertEqual(struct.unpack("<H", rsp[:2])[0], 1)
        self.assertEqual([e.get("late") for e in dev.events_of("talk_answer")], [True])

    def test_heartbeat(self):
        dev = self.start()
        link = self.logged_in(dev)
        hb = owsp(0, (49, b"\0\0\0\0"))
        self.assertEqual(hb, bytes.fromhex("0000000C000000003100040000000000"))
        link.send(hb)
        deadline = time.monotonic() + 2
        while not dev.events_of("heartbeat") and time.monotonic() < deadline:
            time.sleep(0.02)
        self.assertEqual(len(dev.events_of("heartbeat")), 1)


RECORDS = [
    {"file": "ch1_0800.h264", "channel": 1, "type": 1, "start": "2024-05-01 08:00:00",
     "end": "2024-05-01 08:10:00", "video": "h264_320x240_3byte.h264", "fps": 100},
    {"file": "ch2_0830_motion.h264", "channel": 2, "type": 2, "start": "2024-05-01 08:30:00",
     "end": "2024-05-01 08:40:00"},
    {"file": "ch1_next_day.h264", "channel": 1, "type": 1, "start": "2024-05-02 08:00:00",
     "end": "2024-05-02 08:10:00"},
]


def search(mask, start, end, stype=255):
    rec = (struct.pack("<II", 0, mask) + datetime_words(*start) + datetime_words(*end)
           + struct.pack("<4I", stype, 100, 10, 0))
    assert len(rec) == 80
    return owsp(2, (333, rec))


class RecordTest(DeviceCase):
    def test_search_filters_the_catalogue(self):
        day = ((2024, 5, 1, 0, 0, 0), (2024, 5, 1, 23, 59, 59))
        cases = [  # name, mask, range, type, expected files
            ("both channels, all types", 0x3, day, 255, ["ch1_0800.h264", "ch2_0830_motion.h264"]),
            ("channel 1 only", 0x1, day, 255, ["ch1_0800.h264"]),
            ("motion only", 0x3, day, 2, ["ch2_0830_motion.h264"]),
            ("overlapping the end", 0x3, ((2024, 5, 1, 8, 5, 0), (2024, 5, 1, 8, 31, 0)), 255,
             ["ch1_0800.h264", "ch2_0830_motion.h264"]),
            ("nothing that day", 0x3, ((2024, 6, 1, 0, 0, 0), (2024, 6, 1, 23, 0, 0)), 255, []),
        ]
        dev = self.start(channels=2, kind="dvr", records=RECORDS)
        for name, mask, (s, e), stype, expect in cases:
            with self.subTest(name):
                link = self.logged_in(dev, mask=2, mode=3, kind=0)
                link.send(search(mask, s, e, stype))
                rsp, _ = link.until(334)
                self.assertEqual(len(rsp), 3)
                self.assertEqual(rsp[1], len(expect))
                names = []
                for _ in expect:
                    info, _ = link.until(335)
                    self.assertEqual(len(info), 332)
                    names.append(info[:260].split(b"\0")[0].decode())
                    self.assertEqual(struct.unpack("<7I", info[272:300])[1:4], (2024, 5, 1))
                self.assertEqual(names, expect)
                link.close()
        ev = dev.events_of("search")[0]
        self.assertEqual(ev["channel_mask"], 3)
        self.assertEqual(ev["words"], [100, 10, 0])

    def test_search_and_playback_do_not_start_live_video(self):
        dev = self.start(records=RECORDS)
        link = self.logged_in(dev, mask=2, mode=3, kind=0)     # channel 1 of a 1-channel camera
        self.assertIsNone(link.packet(0.3))

    def test_playback_ends_with_record_end(self):
        dev = self.start(channels=2, records=RECORDS)
        link = self.logged_in(dev, mode=2, kind=0)
        self.assertIsNone(link.packet(0.3))
        rec = (struct.pack("<I", 0) + pad("ch1_0800.h264", 260) + b"\0" * 28 + bytes([1, 1, 1, 0]))
        link.send(owsp(2, (336, rec)))
        frames = Frames()
        ended = False
        while not ended:
            p = link.packet()
            self.assertIsNotNone(p)
            frames.feed(p)
            if any(t == 354 for t, _ in p):
                ended = True
                self.assertEqual(p, [(354, b"")])
        self.assertEqual(len(frames.frames), len(probe_units("h264_320x240_3byte.h264")))
        ev = dev.events_of("play_record")[0]
        self.assertEqual((ev["file"], ev["problems"]), ("ch1_0800.h264", []))

    def test_catalogue_knobs(self):
        day = ((2024, 5, 1, 0, 0, 0), (2024, 5, 1, 23, 59, 59))
        full = "F" * 259 + "G"   # fills the field: no NUL
        cases = [  # name, device config, expected names
            ("empty", {}, []),
            ("long", {"catalogue": {"count": 200, "prefix": "cat_", "start": "2024-05-01 01:00:00",
                                    "end": "2024-05-01 01:01:00"}},
             ["cat_%05d" % (i + 1) for i in range(200)]),
            ("full-length name", {"records": [{"file": full, "start": "2024-05-01 02:00:00",
                                              "end": "2024-05-01 02:01:00"}]}, [full]),
        ]
        for name, cfg, expect in cases:
            with self.subTest(name):
                dev = self.start(**cfg)
                link = self.logged_in(dev, mask=2, mode=3, kind=0)
                link.send(search(1, *day))
                rsp, _ = link.until(334)
                self.assertEqual(rsp[1], len(expect))
                names = []
                for _ in expect:
                    info, _ = link.until(335)
                    names.append(info[:260].split(b"\0")[0].decode())
                self.assertEqual(names, expect)
                ev = dev.events_of("search")[0]
                self.assertEqual(bytes.fromhex(ev["raw"]), search(1, *day)[12:])
                link.close()

    def test_keep_answering_sends_until_the_connection_closes(self):
        dev = self.start(records=RECORDS[:1], faults={"keep_answering": 1000000})
        link = self.logged_in(dev, mask=2, mode=3, kind=0)
        link.send(search(1, (2024, 5, 1, 0, 0, 0), (2024, 5, 1, 23, 59, 59)))
        rsp, _ = link.until(334)
        self.assertEqual(rsp[1], 1)
        for _ in range(50):
            link.until(335)
        link.close()
        deadline = time.monotonic() + 20
        while not dev.events_of("keep_answering") and time.monotonic() < deadline:
            time.sleep(0.05)
        ev = dev.events_of("keep_answering")[0]
        self.assertTrue(ev["closed"])
        self.assertGreaterEqual(ev["sent"], 50)
        self.assertLess(ev["sent"], 1000000)

    def test_playback_of_a_full_length_name_by_its_first_259_bytes(self):
        full = "N" * 260
        dev = self.start(records=[{"file": full, "video": "h264_320x240_3byte.h264", "fps": 100}])
        link = self.logged_in(dev, mode=2, kind=0)
        link.send(owsp(2, (336, b"\0" * 4 + pad(full[:259], 260) + b"\0" * 28 + bytes([1, 1, 1, 0]))))
        ended = False
        while not ended:
            p = link.packet()
            self.assertIsNotNone(p)
            ended = any(t == 354 for t, _ in p)
        self.assertFalse(dev.events_of("error"))

    def test_playback_of_unknown_file_ends_at_once(self):
        dev = self.start(records=RECORDS)
        link = self.logged_in(dev, mode=2, kind=0)
        link.send(owsp(2, (336, b"\0" * 4 + pad("missing.h264", 260) + b"\0" * 32)))
        self.assertEqual(link.packet(), [(354, b"")])


class WifiTest(DeviceCase):
    def wifi_request(self, ssid, pwd):
        rec = pad(ssid, 32) + pad(ssid, 32) + pad(pwd, 32) + struct.pack("<II", 3, 1)
        pkt = owsp(1, (435, rec))
        self.assertEqual(pkt[:12], bytes.fromhex("0000007001000000B3016800"))
        return pkt

    def test_wifi_configuration_over_sct_without_login(self):
        for result in (1, 48, 0):
            with self.subTest(result=result):
                dev = self.start(sct_port=0, faults={"wifi_result": result})
                phone = Phone(dev.sct_port)
                self.addCleanup(phone.close)
                self.assertTrue(phone.connect())
                phone.send(self.wifi_request("HomeNet", "pass word"))
                phone.send(owsp(0, (49, b"\0" * 4)))
                phone.pump(lambda: phone.messages, timeout=5)
                self.assertEqual(packets(b"".join(phone.messages)),
                                 [[(436, struct.pack("<HH", result, 0))]])
                self.assertEqual(dev.wifi_configs[0]["ssid"], "HomeNet")
                self.assertEqual(dev.wifi_configs[0]["password"], "pass word")
                self.assertEqual(dev.events_of("wifi")[0]["words"], [3, 1])

    def test_wifi_request_bytes_are_logged_and_faults_answer_as_configured(self):
        joined = []
        cases = [  # faults, answer expected, link stays, joined
            ({}, [[(436, struct.pack("<HH", 1, 0))]], True, True),
            ({"wifi_result": 0}, [[(436, struct.pack("<HH", 0, 0))]], True, False),
            ({"wifi_silent": True}, [], True, False),
            ({"wifi_drop": True}, [], False, False),
        ]
        for faults, answer, stays, joins in cases:
            with self.subTest(faults=faults):
                joined.clear()
                dev = self.start(sct_port=0, faults=faults)
                dev.on_wifi = joined.append
                phone = Phone(dev.sct_port)
                self.addCleanup(phone.close)
                self.assertTrue(phone.connect())
                request = self.wifi_request("Home Net", "pa:ss")
                phone.send(request)
                phone.pump(lambda: dev.events_of("wifi"), timeout=5)
                self.assertEqual(dev.events_of("wifi")[0]["bytes"], request.hex())
                if answer:
                    phone.pump(lambda: phone.messages, timeout=5)
                else:
                    phone.pump(lambda: dev.events_of("fault"), timeout=5)
                self.assertEqual(packets(b"".join(phone.messages)), answer)
                if not stays:
                    phone.pump(lambda: dev.events_of("session_end"), timeout=5)
                    self.assertTrue(dev.events_of("session_end"))
                self.assertEqual(len(joined), 1 if joins else 0)


class SctSessionTest(DeviceCase):
    def test_login_and_video_over_sct(self):
        dev = self.start(sct_port=0)
        phone = Phone(dev.sct_port, isn=0x7FFFFFF0)               # wraps during the stream
        self.addCleanup(phone.close)
        self.assertTrue(phone.connect())
        phone.send(login_ext())
        frames = Frames()
        stream = bytearray()

        def enough():
            while phone.messages:
                stream.extend(phone.messages.pop(0))
            while len(stream) >= 4:
                n = struct.unpack(">I", stream[:4])[0]
                if len(stream) < 4 + n:
                    break
                items = tlvs(bytes(stream[8:4 + n]))
                del stream[:4 + n]
                frames.feed([x for x in items if x[0] not in (40, 42, 70, 203)])
            return len(frames.frames) >= 30

        phone.pump(enough, timeout=15)
        units = probe_units("h264_320x240_3byte.h264")
        self.assertEqual([(len(f["data"]), f["key"]) for f in frames.frames[:30]], units[:30])
        self.assertEqual(dev.events_of("login")[0]["transport"], "sct")


class DistributionTest(unittest.TestCase):
    def test_stream_starts_without_login_in_chunks(self):
        dev = device.DeviceSim(camera(), fixtures_dir=FIX)
        a, b = socket.socketpair()
        t = threading.Thread(target=device.serve_distribution, args=(a, dev), daemon=True)
        t.start()
        b.settimeout(5)
        raw = b""
        while len(raw) < 40000:
            raw += b.recv(65536)
        b.close()
        t.join(5)
        # every chunk: 2 bytes not read, u16 LE body length, body
        body = bytearray()
        off = 0
        chunks = 0
        while off + 4 <= len(raw):
            n = struct.unpack_from("<H", raw, off + 2)[0]
            if off + 4 + n > len(raw):
                break
            body += raw[off + 4:off + 4 + n]
            off += 4 + n
            chunks += 1
        self.assertGreater(chunks, 3)
        pk = packets(bytes(body))
        self.assertEqual(pk[0][0][0], 203)                       # no login: the format first
        frames = Frames()
        for p in pk[1:]:
            frames.feed(p)
        self.assertTrue(frames.frames[0]["key"])

    def test_wrap_is_exact(self):
        data = bytes(range(256)) * 300
        raw = device.wrap_distribution(data, max_body=1000)
        self.assertEqual(len(raw), len(data) + 4 * 77)
        self.assertEqual(struct.unpack_from("<H", raw, 2)[0], 1000)
        self.assertEqual(struct.unpack_from("<H", raw, 77 * 1004 - 1004 + 2)[0], 800)


class LanTest(unittest.TestCase):
    def devices(self):
        sims = [device.DeviceSim(camera(udid="SIMLAN1", sct_port=0), fixtures_dir=FIX).start(),
                device.DeviceSim(camera(udid="SIMLAN2", sct_port=None), fixtures_dir=FIX).start(),
                device.DeviceSim(camera(udid="SIMHIDE", lan=False), fixtures_dir=FIX).start()]
        for s in sims:
            self.addCleanup(s.stop)
        return sims

    def answers(self, sock, timeout=0.5):
        out = []
        sock.settimeout(timeout)
        try:
            while True:
                d, _ = sock.recvfrom(2048)
                out.append(d)
        except socket.timeout:
            pass
        return out

    def check_answer(self, d, sim):
        self.assertEqual(len(d), 72)
        t, n = struct.unpack_from("<HH", d)
        self.assertEqual((t, n), (0xA008, 68))
        self.assertEqual(d[4:36].rstrip(b"\0").decode(), sim.udid)
        self.assertEqual(struct.unpack_from("<H", d, 36)[0], sim.sct_port)
        self.assertEqual(struct.unpack_from("<H", d, 38)[0], sim.tcp_port)
        self.assertEqual(d[40:72].rstrip(b"\0"), b"127.0.0.1")

    def test_unicast_probe(self):
        sims = self.devices()
        lan = device.LanResponder(sims, "127.0.0.1", port=0).start()
        self.addCleanup(lan.stop)
        s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        s.bind(("127.0.0.1", 0))
        self.addCleanup(s.close)
        probe = struct.pack("<HH", 0xA007, 32) + b"\0" * 32
        s.sendto(probe, ("127.0.0.1", lan.port))
        got = sorted(self.answers(s), key=lambda d: d[4:36])
        self.assertEqual(len(got), 2)
        self.check_answer(got[0], sims[0])
        self.check_answer(got[1], sims[1])
        self.assertEqual(struct.unpack_from("<H", got[1], 36)[0], 0)    # no SCT port
        s.sendto(struct.pack("<HH", 0xA007, 32) + pad("SIMLAN2", 32), ("127.0.0.1", lan.port))
        got = self.answers(s)
        self.assertEqual([d[4:11] for d in got], [b"SIMLAN2"])
        s.sendto(struct.pack("<HH", 0x5555, 32) + b"\0" * 32, ("127.0.0.1", lan.port))
        s.sendto(b"\x07\xa0", ("127.0.0.1", lan.port))
        self.assertEqual(self.answers(s, 0.3), [])

    def test_non_loopback_refused_outside_namespace(self):
        if os.environ.get("SAMBLOR_NETNS"):
            self.skipTest("inside the test namespace every address is allowed")
        for host in ("0.0.0.0", "192.168.1.2"):
            with self.assertRaises(ValueError):
                device.LanResponder([], host, port=0)

    def test_multicast_and_broadcast_probes(self):
        if not os.environ.get("SAMBLOR_NETNS"):
            self.skipTest("multicast and broadcast run only inside the test namespace")
        sims = self.devices()
        lan = device.LanResponder(sims, "127.0.0.1").start()
        self.addCleanup(lan.stop)
        s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        s.setsockopt(socket.SOL_SOCKET, socket.SO_BROADCAST, 1)
        s.bind(("0.0.0.0", 0))
        self.addCleanup(s.close)
        probe = struct.pack("<HH", 0xA007, 32) + b"\0" * 32
        for dest in ("235.10.10.10", "255.255.255.255"):
            with self.subTest(dest):
                s.sendto(probe, (dest, 1500))
                got = self.answers(s)
                self.assertEqual(sorted(d[4:11] for d in got), [b"SIMLAN1", b"SIMLAN2"])


class ConfigAndCliTest(unittest.TestCase):
    def test_bad_configs_are_clear_errors(self):
        cases = [
            ("missing fixture", {"stream": {"video": "nope.h264"}}, "not found"),
            ("bad udid", {"udid": "X" * 33}, "udid"),
            ("bad layout", {"stream": stream_cfg(layout="zigzag")}, "layout"),
            ("g726 32 without a code", {"stream": stream_cfg(audio="audio_8k.alaw",
                                                             audio_format="g726_32")}, "audio_code"),
            ("no channels", {"channels": 0}, "channels"),
        ]
        for name, extra, words in cases:
            with self.subTest(name):
                with self.assertRaisesRegex(ValueError, words):
                    device.DeviceSim(camera(**extra), fixtures_dir=FIX)

    def test_refuses_non_loopback_outside_namespace(self):
        if os.environ.get("SAMBLOR_NETNS"):
            self.skipTest("inside the test namespace every address is allowed")
        with self.assertRaises(ValueError):
            device.DeviceSim(camera(), host="0.0.0.0", fixtures_dir=FIX)

    def test_fault_arguments(self):
        self.assertEqual(device.parse_fault("SIM0001:login_result=2"),
                         ("SIM0001", "login_result", 2))
        self.assertEqual(device.parse_fault("silent"), ("*", "silent", True))
        self.assertEqual(device.parse_fault("layout=pieces"), ("*", "layout", "pieces"))

    def test_cli_ready_lines_and_fault(self):
        cfg = {"devices": [camera(udid="SIMCLI1", sct_port=0), camera(udid="SIMCLI2")]}
        with tempfile.NamedTemporaryFile("w", suffix=".json", delete=False) as f:
            json.dump(cfg, f)
        self.addCleanup(os.unlink, f.name)
        script = os.path.join(os.path.dirname(device.__file__), "device.py")
        proc = subprocess.Popen([sys.executable, script, "--config", f.name, "--fixtures", FIX,
                                 "--lifetime", "20", "--fault", "SIMCLI2:login_result=5"],
                                stdout=subprocess.PIPE, text=True)
        try:
            lines = [proc.stdout.readline().split() for _ in range(2)]
            self.assertEqual([l[:2] for l in lines], [["READY", "SIMCLI1"], ["READY", "SIMCLI2"]])
            ports = {l[1]: dict(x.split("=") for x in l[2:]) for l in lines}
            self.assertNotEqual(ports["SIMCLI1"]["sct"], "0")
            link = Link.tcp(int(ports["SIMCLI2"]["tcp"]))
            link.send(login_ext())
            p = link.packet()
            self.assertEqual(struct.unpack("<H", p[1][1][:2])[0], 5)
            link.close()
        finally:
            proc.terminate()
            proc.wait(5)
            proc.stdout.close()

    def test_start_devices_and_events(self):
        sims = device.start_devices({"devices": [camera(udid="A1"), camera(udid="A2")]},
                                    fixtures_dir=FIX, faults={"A2": {"silent": True}})
        try:
            self.assertEqual([s.udid for s in sims], ["A1", "A2"])
            self.assertTrue(all(s.tcp_port for s in sims))
            self.assertEqual(sims[1].faults["silent"], True)
            self.assertEqual(sims[0].events[0]["type"], "started")
        finally:
            for s in sims:
                s.stop()


if __name__ == "__main__":
    unittest.main()
