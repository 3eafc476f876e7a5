#!/usr/bin/env python3
"""Simulated cameras and recorders: the device side of OWSP over TCP and SCT, and LAN discovery.

Written from the wire formats alone; shares nothing with the app.

    sims = start_devices(json.load(open("sim.json")))      # or DeviceSim(cfg).start()
    sims[0].tcp_port, sims[0].sct_port, sims[0].events
    serve_owsp(sock_like, device)                          # one OWSP session on any byte stream
    serve_distribution(sock_like, device)                  # the same, in 4-byte chunk framing
    LanResponder(sims, host).start()                       # answers 0xA007 probes on UDP 1500

CLI: python3 sim/device.py --config FILE [--lifetime SECONDS] prints one line
"READY <udid> tcp=<port> sct=<port>" per device.

A sock_like needs recv(n) (b'' at the end), sendall(bytes) and close().

Device config (one entry of "devices"; every key optional but udid):
  udid, name, kind ("camera" | "dvr"), user, password, channels (1-32), version (5, or 3 for a
  device that only speaks the short login), lan (answers LAN probes),
  tcp_port / sct_port (0 = ephemeral, null = no such listener),
  version_tlv (40 or 39), info_tlv (70 or 71), talk_file (appends received talk-back audio),
  stream: {video: fixture name or path (H.264 Annex-B), fps, layout ("whole": 99+100 key frames,
           "whole106": 99+106, "pieces": 109+103, 104/107..., 105/108, "mixed": all in turn;
           non-key frames go as 99+101/102), piece_size, width/height (default: from the SPS),
           audio: fixture, audio_format ("g711a", "g711u", "g726_16", "pcm"; others need
           audio_code and audio_bytes_per_second), audio_rate, audio_bits, audio_channels,
           talk_code (format code offered in the talk answer),
           types: {"<stream type>": stream} (what a stream type request switches to)},
  streams: [stream per channel, overriding "stream"],
  info: {companyID, productID, deviceName, swVersion, manufactureDate "Y-M-D"},
  records: [{file, channel (1-based), type (record-kind mask bit: 1, 2, 4, 8), start, end
             ("YYYY-MM-DD HH:MM:SS"), size, video, fps}] (a name may fill the 260-byte field,
           then without a NUL),
  catalogue: {count, prefix, channel, type, start, end, video, fps}: count more records named
           prefix + a five-digit number, appended to "records" in order,
  online_after_wifi: the cloud path (sim/run.py) the device takes after an accepted Wi-Fi
           configuration, as a camera that has joined the home network,
  faults: {random_writes: max bytes per write (true = 1000), bad_length_every: N packets,
           bad_length_value, short_records, login_result: 2|3|4|5|24|..., index_gap_every: N
           frames, fps_zero, no_stream_format, silent (accepts, never answers),
           close_after_frames: N, version: 3, talk_result, talk_answer_after (seconds before the
           talk answer), seed,
           keep_answering: N (after a search answer, N more file records nobody asked for, sent
           as fast as the connection takes them, until it closes),
           Wi-Fi configuration: wifi_result (the answer's result, default 1), wifi_silent (never
           answers it), wifi_drop (ends the link when it arrives),
           SCT: drop_out, drop_in, mss, rate, sct_silent (never answers a handshake)}.
"""

import argparse
import datetime
import json
import os
import random
import socket
import struct
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import sct  # noqa: E402

# ---------------------------------------------------------------------------------------------
# OWSP framing and records

MAX_PACKET = 0x80000

TLV_VERSION_IN = 39
TLV_VERSION = 40
TLV_LOGIN_REQ = 41
TLV_LOGIN_RSP = 42
TLV_HEARTBEAT = 49
TLV_PTZ = 51
TLV_DEVICE_INFO = 70
TLV_AUDIO_INFO = 97
TLV_AUDIO_DATA = 98
TLV_VIDEO_INFO = 99
TLV_KEY_WHOLE = 100
TLV_FRAME_WHOLE = (101, 102)
TLV_KEY_FIRST = 103
TLV_MIDDLE = (104, 107)
TLV_LAST = (105, 108)
TLV_KEY_WHOLE_106 = 106
TLV_VIDEO_INFO_EX = 109
TLV_STREAM_FORMAT = 203
TLV_TALK_REQ = 331
TLV_TALK_RSP = 332
TLV_SEARCH_REQ = 333
TLV_SEARCH_RSP = 334
TLV_FILE_INFO = 335
TLV_PLAY_RECORD = 336
TLV_RECORD_END = 354
TLV_STREAM_TYPE = 431
TLV_WIFI_REQ = 435
TLV_WIFI_RSP = 436

LOGIN_OK = 1

# record sizes when the "short_records" fault cuts them
SHORT_SIZES = {TLV_LOGIN_RSP: 2, TLV_DEVICE_INFO: 64, 71: 64, TLV_STREAM_FORMAT: 20, TLV_TALK_RSP: 12,
               TLV_SEARCH_RSP: 2, TLV_FILE_INFO: 260, TLV_WIFI_RSP: 2}

AUDIO_FORMATS = {  # name -> (format code, coded bytes per second)
    "g711a": (31257, 8000), "alaw": (31257, 8000),
    "g711u": (31269, 8000), "ulaw": (31269, 8000),
    "g726_16": (31264, 2000),
    "pcm": (1, 16000), "s16": (1, 16000),
}


def text_field(s, width):
    """UTF-8, cut to the field, NUL-padded (a full field has no NUL)."""
    b = (s or "").encode("utf-8")[:width]
    return b + b"\0" * (width - len(b))


def read_text(b):
    return b.split(b"\0", 1)[0].decode("utf-8", "replace")


def tlv(t, value, length=None):
    value = bytes(value)
    n = len(value) if length is None else length
    return struct.pack("<HH", t, min(n, 0xFFFF)) + value


def packet(seq, *tlvs):
    body = struct.pack("<I", seq & 0xFFFFFFFF) + b"".join(tlvs)
    return struct.pack(">I", len(body)) + body


def owsp_date(text):
    """'2023-6-15' -> _OWSP_Date (u16 year, u8 month, u8 day)."""
    try:
        y, m, d = [int(x) for x in str(text).replace("/", "-").split("-")[:3]]
    except (ValueError, TypeError):
        y, m, d = 2023, 1, 1
    return struct.pack("<HBB", y & 0xFFFF, m & 0xFF, d & 0xFF)


def parse_time(text):
    """'2024-05-01 08:30:00' or '2024-05-01-08-30-00' -> datetime."""
    parts = [int(p) for p in str(text).replace(" ", "-").replace(":", "-").split("-") if p]
    parts += [0] * (6 - len(parts))
    return datetime.datetime(*parts[:6])


def owsp_datetime(dt):
    return struct.pack("<7I", 0, dt.year, dt.month, dt.day, dt.hour, dt.minute, dt.second)


def read_datetime(b):
    us, y, mo, d, h, mi, s = struct.unpack("<7I", b[:28].ljust(28, b"\0"))
    return {"year": y, "month": mo, "day": d, "hour": h, "minute": mi, "second": s}


def to_datetime(fields):
    try:
        return datetime.datetime(fields["year"], fields["month"], fields["day"], fields["hour"],
                                 fields["minute"], fields["second"])
    except (ValueError, OverflowError):
        return None


# ---------------------------------------------------------------------------------------------
# Media sources


def split_access_units(data):
    """H.264 Annex-B bytes -> [(access unit bytes as in the file, key)].

    NAL units are found by their 00 00 01 / 00 00 00 01 start codes; a new access unit starts
    at an AUD, SPS, PPS or SEI, or at a slice whose first_mb_in_slice is 0, once the current
    unit has a slice. Key = an IDR slice or an SPS is present.
    """
    starts = []          # (start code offset, NAL offset)
    i = 0
    n = len(data)
    while True:
        j = data.find(b"\x00\x00\x01", i)
        if j < 0 or j + 3 >= n:
            break
        sc = j - 1 if j > 0 and data[j - 1] == 0 else j
        starts.append((sc, j + 3))
        i = j + 3
    units = []
    cur_start = None
    has_vcl = False
    key = False
    for sc, nal in starts:
        t = data[nal] & 0x1F
        vcl = t in (1, 5)
        first_mb0 = vcl and nal + 1 < n and data[nal + 1] & 0x80
        new_unit = has_vcl and (t in (6, 7, 8, 9) or 14 <= t <= 18 or first_mb0)
        if cur_start is None:
            cur_start = sc
        elif new_unit:
            units.append((data[cur_start:sc], key))
            cur_start, has_vcl, key = sc, False, False
        has_vcl |= vcl
        key |= t in (5, 7)
    if cur_start is not None and has_vcl:
        units.append((data[cur_start:], key))
    return units


class _Bits:
    def __init__(self, rbsp):
        self.b = rbsp
        self.pos = 0

    def u(self, n):
        v = 0
        for _ in range(n):
            byte = self.b[self.pos >> 3] if (self.pos >> 3) < len(self.b) else 0
            v = (v << 1) | ((byte >> (7 - (self.pos & 7))) & 1)
            self.pos += 1
        return v

    def ue(self):
        z = 0
        while self.u(1) == 0 and z < 32:
            z += 1
        return (1 << z) - 1 + self.u(z)

    def se(self):
        k = self.ue()
        return (k + 1) // 2 if k & 1 else -(k // 2)


def sps_picture_size(nal):
    """(width, height) from an SPS NAL unit (header byte first), cropping applied."""
    rbsp = bytearray()
    zeros = 0
    for x in nal[1:]:
        if zeros >= 2 and x == 3:
            zeros = 0
            continue
        rbsp.append(x)
        zeros = zeros + 1 if x == 0 else 0
    b = _Bits(bytes(rbsp))
    profile = b.u(8)
    b.u(16)
    b.ue()
    chroma = 1
    if profile in (100, 110, 122, 244, 44, 83, 86, 118, 128, 138, 139, 134, 135):
        chroma = b.ue()
        if chroma == 3:
            b.u(1)
        b.ue()
        b.ue()
        b.u(1)
        if b.u(1):
            for k in range(8 if chroma != 3 else 12):
                if b.u(1):
                    last, nxt = 8, 8
                    for _ in range(16 if k < 6 else 64):
                        if nxt:
                            nxt = (last + b.se() + 256) % 256
                        last = nxt or last
    b.ue()
    poc = b.ue()
    if poc == 0:
        b.ue()
    elif poc == 1:
        b.u(1)
        b.se()
        b.se()
        for _ in range(b.ue()):
            b.se()
    b.ue()
    b.u(1)
    w_mbs = b.ue() + 1
    h_units = b.ue() + 1
    frame_mbs_only = b.u(1)
    if not frame_mbs_only:
        b.u(1)
    b.u(1)
    width = w_mbs * 16
    height = (2 - frame_mbs_only) * h_units * 16
    if b.u(1):
        l, r, t, bo = b.ue(), b.ue(), b.ue(), b.ue()
        cx, cy = (1, 2 - frame_mbs_only) if chroma == 0 else (2, 2 * (2 - frame_mbs_only))
        if chroma == 3:
            cx, cy = 1, 2 - frame_mbs_only
        width -= (l + r) * cx
        height -= (t + bo) * cy
    return width, height


_clip_cache = {}
_clip_lock = threading.Lock()


class VideoClip:
    """Access units of one Annex-B file, with the picture size read from its first SPS."""

    def __init__(self, path):
        with open(path, "rb") as f:
            data = f.read()
        self.path = path
        self.units = split_access_units(data)
        if not self.units or not any(k for _, k in self.units):
            raise ValueError("%s holds no H.264 key frame" % path)
        self.width = self.height = 0
        for unit, key in self.units:
            if not key:
                continue
            for nal in _nal_units(unit):
                if nal and nal[0] & 0x1F == 7:
                    self.width, self.height = sps_picture_size(nal)
                    break
            break

    @staticmethod
    def load(path):
        with _clip_lock:
            clip = _clip_cache.get(path)
            if clip is None:
                clip = _clip_cache[path] = VideoClip(path)
            return clip


def _nal_units(unit):
    out = []
    i = 0
    while True:
        j = unit.find(b"\x00\x00\x01", i)
        if j < 0:
            break
        k = unit.find(b"\x00\x00\x01", j + 3)
        end = len(unit) if k < 0 else (k - 1 if unit[k - 1] == 0 else k)
        out.append(unit[j + 3:end])
        if k < 0:
            break
        i = k
    return out


def find_fixture(name, fixtures_dir=None):
    """A fixture path: as given when it exists, else in fixtures_dir or $SAMBLOR_FIXTURES."""
    if not name:
        return None
    if os.path.isabs(name) or os.path.exists(name):
        return name if os.path.exists(name) else None
    for d in (fixtures_dir, os.environ.get("SAMBLOR_FIXTURES")):
        if d and os.path.exists(os.path.join(d, name)):
            return os.path.join(d, name)
    return None


class StreamConfig:
    """Video and audio of one stream, resolved against the fixtures."""

    def __init__(self, cfg, fixtures_dir, what="stream"):
        cfg = dict(cfg or {})
        self.fps = int(cfg.get("fps", 25))
        if not 0 < self.fps <= 120:
            raise ValueError("%s: fps %r is out of range" % (what, self.fps))
        self.layout = cfg.get("layout", "whole")
        if self.layout not in ("whole", "whole106", "pieces", "mixed"):
            raise ValueError("%s: unknown layout %r" % (what, self.layout))
        self.piece_size = int(cfg.get("piece_size", 8000))
        if not 1 <= self.piece_size <= 65535:
            raise ValueError("%s: piece_size out of range" % what)
        self.video = None
        if cfg.get("video"):
            path = find_fixture(cfg["video"], fixtures_dir)
            if path is None:
                raise ValueError("%s: video fixture %r not found" % (what, cfg["video"]))
            self.video = VideoClip.load(path)
        self.width = int(cfg.get("width", self.video.width if self.video else 0))
        self.height = int(cfg.get("height", self.video.height if self.video else 0))
        self.audio = None
        self.audio_code = 0
        self.audio_rate = int(cfg.get("audio_rate", 8000))
        self.audio_bits = int(cfg.get("audio_bits", 16))
        self.audio_channels = int(cfg.get("audio_channels", 1))
        self.audio_chunk = 0
        if cfg.get("audio"):
            path = find_fixture(cfg["audio"], fixtures_dir)
            if path is None:
                raise ValueError("%s: audio fixture %r not found" % (what, cfg["audio"]))
            fmt = cfg.get("audio_format", "g711a")
            code, per_second = AUDIO_FORMATS.get(fmt, (None, None))
            if "audio_code" in cfg:
                code = int(cfg["audio_code"])
                per_second = int(cfg.get("audio_bytes_per_second", per_second or 8000))
            if code is None:
                raise ValueError("%s: audio format %r needs audio_code" % (what, fmt))
            with open(path, "rb") as f:
                self.audio = f.read()
            if not self.audio:
                raise ValueError("%s: audio fixture %r is empty" % (what, cfg["audio"]))
            self.audio_code = code
            self.audio_chunk = max(1, per_second * 40 // 1000)   # one chunk per 40 ms
        self.talk_code = int(cfg.get("talk_code", self.audio_code or 31257))


# ---------------------------------------------------------------------------------------------
# Device


class DeviceSim:
    """One simulated camera or recorder."""

    def __init__(self, cfg, host="127.0.0.1", fixtures_dir=None, faults=None):
        if not sct.loopback_only(host):
            raise ValueError("devices may only listen on loopback here: %s" % host)
        cfg = dict(cfg)
        self.cfg = cfg
        self.host = host
        self.udid = str(cfg.get("udid", "SIM0001"))
        if not self.udid or len(self.udid.encode()) > 32:
            raise ValueError("udid must be 1 to 32 bytes")
        self.name = cfg.get("name", self.udid)
        self.kind = cfg.get("kind", "camera")
        self.user = cfg.get("user", "admin")
        self.password = cfg.get("password", "")
        self.channels = int(cfg.get("channels", 1))
        if not 1 <= self.channels <= 32:
            raise ValueError("channels must be 1 to 32")
        self.faults = dict(cfg.get("faults") or {})
        self.faults.update(faults or {})
        self.version = int(self.faults.get("version", cfg.get("version", 5)))
        self.lan = bool(cfg.get("lan", True))
        self.version_tlv = int(cfg.get("version_tlv", TLV_VERSION))
        self.info_tlv = int(cfg.get("info_tlv", TLV_DEVICE_INFO))
        if self.version_tlv not in (TLV_VERSION_IN, TLV_VERSION):
            raise ValueError("version_tlv must be 39 or 40")
        if self.info_tlv not in (TLV_DEVICE_INFO, 71):
            raise ValueError("info_tlv must be 70 or 71")
        info = dict(cfg.get("info") or {})
        self.info = {
            "companyID": info.get("companyID", "SIMCO"),
            "productID": info.get("productID", "DVR400" if self.kind == "dvr" else "CAM100"),
            "deviceName": info.get("deviceName", self.name),
            "swVersion": info.get("swVersion", "%d.0.1" % self.version),
            "manufactureDate": info.get("manufactureDate", "2023-6-15"),
        }
        self.fixtures_dir = fixtures_dir
        self.stream = StreamConfig(cfg.get("stream"), fixtures_dir, "%s stream" % self.udid)
        self.channel_streams = [StreamConfig(s, fixtures_dir, "%s channel %d" % (self.udid, i + 1))
                                for i, s in enumerate(cfg.get("streams") or [])]
        self.stream_types = {int(k): StreamConfig(v, fixtures_dir, "%s type %s" % (self.udid, k))
                             for k, v in ((cfg.get("stream") or {}).get("types") or {}).items()}
        records = list(cfg.get("records") or [])
        cat = cfg.get("catalogue")
        if cat:
            base = {k: v for k, v in cat.items() if k not in ("count", "prefix")}
            for n in range(int(cat.get("count", 0))):
                records.append(dict(base, file="%s%05d" % (cat.get("prefix", "cat_"), n + 1)))
        self.records = [self._record(r, i) for i, r in enumerate(records)]
        self._tcp_port_cfg = cfg.get("tcp_port", 0)
        self._sct_port_cfg = cfg.get("sct_port", 0)
        self.tcp_port = 0
        self.sct_port = 0
        self.events = []
        self.talk_audio = bytearray()
        self.talk_file = cfg.get("talk_file")
        self.wifi_configs = []
        # Called with the configuration after an accepted Wi-Fi configuration (sim/run.py).
        self.on_wifi = None
        self._lock = threading.Lock()
        self._listener = None
        self._sct = None
        self._threads = []
        self._sessions = set()
        self._running = False

    def _record(self, r, i):
        r = dict(r)
        rec = {
            "file": str(r.get("file", "rec_%04d.h264" % (i + 1))),
            "channel": int(r.get("channel", 1)),
            "type": int(r.get("type", 1)),
            "start": parse_time(r.get("start", "2024-05-01 08:00:00")),
            "end": parse_time(r.get("end", r.get("start", "2024-05-01 08:10:00"))),
            "size": int(r.get("size", 0)),
        }
        if len(rec["file"].encode()) > 260:
            raise ValueError("%s: record file name longer than its 260-byte field" % self.udid)
        s = dict(self.cfg.get("stream") or {})
        s.update({k: v for k, v in r.items() if k in ("video", "fps", "layout", "piece_size")})
        s.pop("audio", None)
        rec["stream"] = StreamConfig(s, self.fixtures_dir, "%s record %s" % (self.udid, rec["file"]))
        return rec

    def stream_for(self, channel, stream_type=None):
        if stream_type is not None and stream_type in self.stream_types:
            return self.stream_types[stream_type]
        if 0 <= channel < len(self.channel_streams):
            return self.channel_streams[channel]
        return self.stream

    def event(self, **kw):
        kw.setdefault("udid", self.udid)
        with self._lock:
            self.events.append(kw)

    def events_of(self, t):
        with self._lock:
            return [e for e in self.events if e.get("type") == t]

    def add_talk_audio(self, data):
        with self._lock:
            self.talk_audio += data
            if self.talk_file:
                with open(self.talk_file, "ab") as f:
                    f.write(data)

    # ----- life cycle -----

    def start(self):
        self._running = True
        if self._tcp_port_cfg is not None and self._tcp_port_cfg is not False:
            ls = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            ls.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            ls.bind((self.host, int(self._tcp_port_cfg)))
            ls.listen(16)
            self._listener = ls
            self.tcp_port = ls.getsockname()[1]
            self._spawn(self._accept_loop, "dev-%s-tcp" % self.udid)
        if self._sct_port_cfg is not None and self._sct_port_cfg is not False:
            sf = {k: self.faults[k] for k in ("drop_out", "drop_in", "seed", "mss", "rate",
                                              "sct_silent") if k in self.faults}
            if sf.pop("sct_silent", False):
                sf["silent"] = True
            sf["punch_id"] = self.udid
            self._sct = sct.SctServer(self.host, int(self._sct_port_cfg), faults=sf,
                                      on_accept=self._on_sct_accept)
            self._sct.start()
            self.sct_port = self._sct.port
        self.event(type="started", tcp_port=self.tcp_port, sct_port=self.sct_port)
        return self

    def stop(self):
        self._running = False
        if self._listener:
            try:
                self._listener.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            self._listener.close()
        with self._lock:
            sessions = list(self._sessions)
        for s in sessions:
            s.close()
        if self._sct:
            self._sct.stop()
        with self._lock:
            threads = list(self._threads)
        for t in threads:
            t.join(3)

    def punch(self, addr):
        """Sends a hole-punching datagram from the SCT port to addr (host, port)."""
        if self._sct:
            self._sct.punch(tuple(addr))

    def serve(self, sock_like, transport="relay", login=True, channel=0):
        """Runs one OWSP session on sock_like until it ends (blocking)."""
        OwspSession(sock_like, self, transport, login, channel).run()

    def _spawn(self, fn, name, *args):
        t = threading.Thread(target=fn, args=args, name=name, daemon=True)
        with self._lock:
            self._threads = [x for x in self._threads if x.is_alive()] + [t]
        t.start()
        return t

    def _accept_loop(self):
        while self._running:
            try:
                conn, addr = self._listener.accept()
            except OSError:
                break
            if not self._running:
                conn.close()
                break
            conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            self._spawn(self._serve_tcp, "dev-%s-session" % self.udid, conn, addr)

    def _serve_tcp(self, conn, addr):
        try:
            OwspSession(conn, self, "tcp", peer=addr).run()
        finally:
            conn.close()

    def _on_sct_accept(self, conn):
        self._spawn(self._serve_sct, "dev-%s-sct" % self.udid, conn)

    def _serve_sct(self, conn):
        try:
            OwspSession(conn, self, "sct", peer=conn.addr).run()
        finally:
            conn.close()


# ---------------------------------------------------------------------------------------------
# One OWSP session


class OwspSession:
    def __init__(self, sock, device, transport, login=True, channel=0, peer=None):
        self.sock = sock
        self.dev = device
        self.faults = device.faults
        self.transport = transport
        self.peer = peer
        self.logged_in = not login
        self.mode = 1
        self.channel = channel
        self.stream_type = None
        self.seq = 0
        self.wlock = threading.Lock()
        self.closed = threading.Event()
        self.media = None
        self.talking = False
        self.last_audio_info = None
        self.rng = random.Random(self.faults.get("seed", 1))
        self.frames_sent = 0
        self.packets_sent = 0
        self.buf = bytearray()
        self.current_packet = b""

    # ----- plumbing -----

    def event(self, **kw):
        kw.setdefault("transport", self.transport)
        self.dev.event(**kw)

    def close(self):
        if self.closed.is_set():
            return
        self.closed.set()
        try:
            if hasattr(self.sock, "shutdown"):
                self.sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        try:
            self.sock.close()
        except OSError:
            pass

    def write(self, data):
        """Sends bytes, cut into random pieces under the random_writes fault."""
        if self.closed.is_set():
            return False
        limit = self.faults.get("random_writes")
        try:
            with self.wlock:
                if limit:
                    limit = 1000 if limit is True else int(limit)
                    i = 0
                    while i < len(data):
                        n = self.rng.randint(1, limit)
                        self.sock.sendall(data[i:i + n])
                        i += n
                else:
                    self.sock.sendall(data)
            return True
        except (OSError, ConnectionError):
            self.close()
            return False

    def send(self, *tlvs):
        self.seq += 1
        self.packets_sent += 1
        every = self.faults.get("bad_length_every")
        if every and self.packets_sent % int(every) == 0:
            bad = int(self.faults.get("bad_length_value", MAX_PACKET))
            self.event(type="fault", fault="bad_length", value=bad)
            self.write(struct.pack(">I", bad & 0xFFFFFFFF) + struct.pack("<I", self.seq) + b"\0" * 8)
        return self.write(packet(self.seq, *tlvs))

    def record(self, t, value):
        """A TLV holding a record, cut short under the short_records fault."""
        if self.faults.get("short_records") and t in SHORT_SIZES:
            value = value[:SHORT_SIZES[t]]
        return tlv(t, value)

    # ----- reading -----

    def run(self):
        self.event(type="session_start", peer=self.peer)
        with self.dev._lock:
            self.dev._sessions.add(self)
        if self.logged_in:        # no login on this path (distribution): stream at once
            self.start_live()
        try:
            while not self.closed.is_set():
                try:
                    chunk = self.sock.recv(65536)
                except socket.timeout:
                    continue
                except (OSError, ConnectionError):
                    break
                if not chunk:
                    break
                if self.faults.get("silent"):
                    continue
                self.buf += chunk
                if not self.cut_packets():
                    break
        finally:
            self.close()
            if self.media:
                self.media.join(3)
            with self.dev._lock:
                self.dev._sessions.discard(self)
            self.event(type="session_end")

    def cut_packets(self):
        while len(self.buf) >= 4:
            (length,) = struct.unpack_from(">I", self.buf, 0)
            if length >= MAX_PACKET or length < 4:
                self.event(type="error", what="bad packet length", length=length)
                return False
            if len(self.buf) < 4 + length:
                return True
            body = bytes(self.buf[8:4 + length])
            self.current_packet = bytes(self.buf[:4 + length])
            del self.buf[:4 + length]
            if not self.walk(body):
                return False
        return True

    def walk(self, body):
        off = 0
        while off + 4 <= len(body):
            t, n = struct.unpack_from("<HH", body, off)
            if off + 4 + n > len(body):
                self.event(type="error", what="TLV runs past its packet", tlv=t, length=n)
                return False
            self.on_tlv(t, body[off + 4:off + 4 + n])
            off += 4 + n
        if off != len(body):
            self.event(type="error", what="trailing bytes in packet", count=len(body) - off)
        return not self.closed.is_set()

    def on_tlv(self, t, v):
        handler = {
            TLV_VERSION: self.on_version, TLV_LOGIN_REQ: self.on_login,
            TLV_HEARTBEAT: self.on_heartbeat, TLV_PTZ: self.on_ptz,
            TLV_AUDIO_INFO: self.on_audio_info, TLV_AUDIO_DATA: self.on_audio_data,
            TLV_TALK_REQ: self.on_talk, TLV_SEARCH_REQ: self.on_search,
            TLV_PLAY_RECORD: self.on_play_record, TLV_STREAM_TYPE: self.on_stream_type,
            TLV_WIFI_REQ: self.on_wifi,
        }.get(t)
        if handler is None:
            self.event(type="unknown_tlv", tlv=t, length=len(v))
            return
        if not self.logged_in and t not in (TLV_VERSION, TLV_LOGIN_REQ, TLV_HEARTBEAT,
                                            TLV_WIFI_REQ):
            self.event(type="refused", tlv=t, reason="not logged in")
            return
        handler(v)

    def expect(self, t, v, *sizes):
        if len(v) not in sizes:
            self.event(type="error", what="TLV %d has %d bytes, expected %s" % (t, len(v), sizes))
            return False
        return True

    # ----- requests -----

    def on_version(self, v):
        if self.expect(TLV_VERSION, v, 4):
            main, sub = struct.unpack("<HH", v)
            self.event(type="version", main=main, sub=sub)

    def on_heartbeat(self, v):
        self.event(type="heartbeat", length=len(v))

    def on_login(self, v):
        if len(v) == 56:
            user, pwd, dev_id, b52, ch = struct.unpack_from("<32s16sIBB", v)
            ev = {"form": "short", "device_id": dev_id, "channel": ch, "mode": 1, "kind": 0}
            problems = [] if b52 == 0 and v[54:56] == b"\0\0" else ["reserved bytes not 0"]
        elif len(v) == 68:
            b0, user, pwd, dev_id, two, pad, mask, mode, kind = struct.unpack_from(
                "<B32s16sII3sIBB", v)
            problems = []
            if b0 or pad != b"\0\0\0" or v[66:68] != b"\0\0":
                problems.append("reserved bytes not 0")
            if two != 2:
                problems.append("word at 53 is %d, not 2" % two)
            if mode not in (1, 2, 3):
                problems.append("connect mode %d" % mode)
            ch = (mask & -mask).bit_length() - 1 if mask else -1
            ev = {"form": "extended", "device_id": dev_id, "mask": mask, "channel": ch,
                  "mode": mode, "kind": kind}
        else:
            self.event(type="error", what="login record of %d bytes" % len(v))
            self.send_login_answer(3)
            return
        ev["user"] = read_text(user)
        ev["password_ok"] = read_text(pwd) == self.dev.password
        ev["problems"] = problems
        result = LOGIN_OK
        if problems:
            result = 3
        elif ev["user"] != self.dev.user or not ev["password_ok"]:
            result = 2
        elif ev["mode"] == 1 and not 0 <= ev["channel"] < self.dev.channels:
            result = 24
        if result == LOGIN_OK and "login_result" in self.faults:
            result = int(self.faults["login_result"])
        ev["result"] = result
        self.event(type="login", **ev)
        if ev["form"] == "extended" and self.dev.version <= 4:
            # an old device does not know the extended login: it only tells its version
            self.send(tlv(self.dev.version_tlv, struct.pack("<HH", self.dev.version, 0)))
            self.event(type="version_sent", main=self.dev.version)
            return
        self.send_login_answer(result)
        if result != LOGIN_OK:
            return
        self.logged_in = True
        self.mode = ev["mode"]
        self.channel = max(0, ev["channel"]) if ev["mode"] == 1 else 0
        if self.mode == 1:
            self.send(self.record(self.dev.info_tlv, self.device_info()))
            self.start_live()

    def send_login_answer(self, result):
        self.send(tlv(self.dev.version_tlv, struct.pack("<HH", self.dev.version, 0)),
                  self.record(TLV_LOGIN_RSP, struct.pack("<HH", result, 0)))

    def device_info(self):
        i = self.dev.info
        return (text_field(i["companyID"], 16) + text_field(i["productID"], 16)
                + text_field(i["deviceName"], 16) + text_field(i["swVersion"], 16)
                + owsp_date(i["manufactureDate"]) + struct.pack("<B", self.dev.channels)
                + b"\0" * 5)

    def on_ptz(self, v):
        if len(v) not in (8, 24):
            self.event(type="error", what="PTZ record of %d bytes" % len(v))
            return
        first, ch, cmd, arglen = struct.unpack_from("<IBBH", v)
        args = list(struct.unpack_from("<4I", v, 8)) if len(v) == 24 else []
        problems = []
        if first:
            problems.append("first word %d" % first)
        if arglen != len(args) * 4:
            problems.append("argument length %d with %d bytes" % (arglen, len(args) * 4))
        self.event(type="ptz", channel=ch, command=cmd, args=args, problems=problems)

    def on_stream_type(self, v):
        if self.expect(TLV_STREAM_TYPE, v, 12):
            dev_id, ch, pad, st = struct.unpack("<IHHI", v)
            self.event(type="stream_type", device_id=dev_id, channel=ch, stream_type=st)
            if st in self.dev.stream_types and self.media:
                self.media.switch(self.dev.stream_for(self.channel, st))

    def on_talk(self, v):
        if not self.expect(TLV_TALK_REQ, v, 8):
            return
        dev_id, action = struct.unpack_from("<IB", v)
        self.event(type="talk", action=action, device_id=dev_id)
        if action == 1:
            result = int(self.faults.get("talk_result", 1))
            self.talking = result == 1
            s = self.dev.stream_for(self.channel)
            fmt = struct.pack("<IIHHHHHH", 8000, 0, s.talk_code, 1, 0, 16, 0, 0)
            answer = self.record(TLV_TALK_RSP, struct.pack("<HH", result, 0) + fmt
                                 + struct.pack("<HH", 0, 0))
            delay = float(self.faults.get("talk_answer_after", 0))
            if delay > 0:
                def late():
                    if not self.closed.is_set():
                        self.event(type="talk_answer", late=True)
                        self.send(answer)
                timer = threading.Timer(delay, late)
                timer.daemon = True
                timer.start()
            else:
                self.send(answer)
        elif action == 2:
            self.talking = False

    def on_audio_info(self, v):
        if self.expect(TLV_AUDIO_INFO, v, 8):
            ch, _, _, ts = struct.unpack("<BBHI", v)
            self.last_audio_info = (ch, ts)

    def on_audio_data(self, v):
        self.event(type="talk_audio", length=len(v), talking=self.talking)
        if self.talking:
            self.dev.add_talk_audio(v)

    def on_search(self, v):
        if not self.expect(TLV_SEARCH_REQ, v, 80):
            return
        _, mask = struct.unpack_from("<II", v)
        start = read_datetime(v[8:36])
        end = read_datetime(v[36:64])
        stype, w68, w72, w76 = struct.unpack_from("<4I", v, 64)
        self.event(type="search", channel_mask=mask, start=start, end=end, search_type=stype,
                   words=[w68, w72, w76], raw=bytes(v).hex())
        s, e = to_datetime(start), to_datetime(end)
        found = []
        if s and e:
            for r in self.dev.records:
                if not mask & (1 << (r["channel"] - 1)):
                    continue
                if stype != 255 and not stype & r["type"]:
                    continue
                if r["end"] < s or r["start"] > e:
                    continue
                found.append(r)
        found = found[:255]
        result = 1 if s and e else 0
        self.send(self.record(TLV_SEARCH_RSP, struct.pack("<BBB", result, len(found), 0)))
        for r in found:
            self.send(self.record(TLV_FILE_INFO, self.file_info(r)))
        more = int(self.faults.get("keep_answering", 0) or 0)
        sent = 0
        template = None
        if more:
            template = found[0] if found else (self.dev.records[0] if self.dev.records
                                               else self.dev._record({}, 0))
        while sent < more and not self.closed.is_set():
            extra = dict(template, file="more_%06d" % (sent + 1))
            if not self.send(self.record(TLV_FILE_INFO, self.file_info(extra))):
                break
            sent += 1
        if more:
            self.event(type="keep_answering", sent=sent, closed=self.closed.is_set())

    @staticmethod
    def file_info(r):
        return (text_field(r["file"], 260)
                + struct.pack("<3I", r["channel"], r["type"], r["size"])
                + owsp_datetime(r["start"]) + owsp_datetime(r["end"])
                + struct.pack("<BB2s", r["channel"], r["type"], b""))

    def on_play_record(self, v):
        if not self.expect(TLV_PLAY_RECORD, v, 296):
            return
        name = read_text(v[4:264])
        start = read_datetime(v[264:292])
        flags = list(v[292:296])
        self.event(type="play_record", file=name, start=start, flags=flags, raw=bytes(v).hex(),
                   problems=[] if flags == [1, 1, 1, 0] and v[:4] == b"\0" * 4
                   else ["fixed bytes %s" % flags])
        # A name that fills the 260-byte field can only be asked for by its first 259 bytes.
        rec = next((r for r in self.dev.records if r["file"] == name
                    or read_text(r["file"].encode()[:259]) == name), None)
        if rec is None:
            self.event(type="error", what="no such recording", file=name)
            self.send(tlv(TLV_RECORD_END, b""))
            return
        skip = 0.0
        t = to_datetime(start)
        if t and rec["start"] < t <= rec["end"]:
            skip = (t - rec["start"]).total_seconds()
        if self.media:
            self.media.stop()
        self.media = MediaStreamer(self, rec["stream"], channel=rec["channel"] - 1,
                                   playback=True, skip_seconds=skip)
        self.media.start()

    def on_wifi(self, v):
        # The whole packet as received, so a test can compare it byte for byte.
        raw = self.current_packet.hex()
        if not self.expect(TLV_WIFI_REQ, v, 104):
            self.event(type="wifi_bad", bytes=raw)
            return
        name, ssid, pwd, w96, w100 = struct.unpack("<32s32s32sII", v)
        cfg = {"name": read_text(name), "ssid": read_text(ssid), "password": read_text(pwd),
               "words": [w96, w100]}
        with self.dev._lock:
            self.dev.wifi_configs.append(cfg)
        self.event(type="wifi", name=cfg["name"], ssid=cfg["ssid"], words=cfg["words"], bytes=raw)
        if self.faults.get("wifi_drop"):
            self.event(type="fault", fault="wifi_drop")
            self.close()
            return
        if self.faults.get("wifi_silent"):
            self.event(type="fault", fault="wifi_silent")
            return
        result = int(self.faults.get("wifi_result", 1))
        self.send(self.record(TLV_WIFI_RSP, struct.pack("<HH", result, 0)))
        if result in (1, 48) and self.dev.on_wifi:
            self.dev.on_wifi(cfg)
            self.event(type="wifi_joined")

    # ----- live stream -----

    def start_live(self):
        if self.media:
            self.media.stop()
        s = self.dev.stream_for(self.channel)
        self.media = MediaStreamer(self, s, channel=self.channel)
        self.media.start()


class MediaStreamer(threading.Thread):
    """Paces video (at the stream's frame rate) and audio (40 ms chunks) onto one session."""

    def __init__(self, session, stream, channel=0, playback=False, skip_seconds=0.0):
        super().__init__(name="media-%s" % session.dev.udid, daemon=True)
        self.s = session
        self.stream = stream
        self.pending = None
        self.channel = channel
        self.playback = playback
        self.skip = skip_seconds
        self.halt = threading.Event()
        self.frame_index = 0
        self.layout_turn = 0

    def stop(self):
        self.halt.set()

    def switch(self, stream):
        self.pending = stream

    def running(self):
        return not self.halt.is_set() and not self.s.closed.is_set()

    def stream_format(self, st):
        f = self.s.faults
        fps = 0 if f.get("fps_zero") else st.fps
        has_audio = 1 if st.audio and not self.playback else 0
        video = struct.pack("<IIHHB3s", 0x34363248, 0, st.width, st.height, fps, b"")
        audio = struct.pack("<IIHHHHHH", st.audio_rate if has_audio else 0, 0,
                            st.audio_code if has_audio else 0, st.audio_channels, 0,
                            st.audio_bits, 0, 0)
        return struct.pack("<BBBB", 1, 0, has_audio, 0) + video + audio

    def run(self):
        s = self.s
        f = s.faults
        st = self.stream
        if not f.get("no_stream_format"):
            s.send(s.record(TLV_STREAM_FORMAT, self.stream_format(st)))
        units = st.video.units if st.video else []
        if not units and not st.audio:
            if self.playback:
                s.send(tlv(TLV_RECORD_END, b""))
            return
        t0 = time.monotonic()
        frame_dt = 1.0 / st.fps
        next_video = t0
        next_audio = t0
        video_ms = 0.0        # stream time of the next frame / audio chunk, in ms
        audio_ms = 0
        audio_pos = 0
        ui = int(self.skip * st.fps) % len(units) if units else 0
        if units and self.skip:       # start a playback at the key frame before the skip point
            while ui > 0 and not units[ui][1]:
                ui -= 1
        sent_in_pass = 0
        gap_every = int(f.get("index_gap_every", 0) or 0)
        close_after = f.get("close_after_frames")
        audio_ok = bool(st.audio) and not self.playback
        while self.running():
            now = time.monotonic()
            due = min(next_video if units else float("inf"),
                      next_audio if audio_ok else float("inf"))
            if due > now:
                self.halt.wait(min(0.05, due - now))
                continue
            if units and now >= next_video:
                if self.pending is not None:
                    st, self.pending = self.pending, None
                    units = st.video.units if st.video else units
                    ui = 0
                    # The new stream may carry no audio (or other audio).
                    audio_ok = bool(st.audio) and not self.playback
                    audio_pos = 0
                    frame_dt = 1.0 / st.fps
                    if not f.get("no_stream_format"):
                        s.send(s.record(TLV_STREAM_FORMAT, self.stream_format(st)))
                unit, key = units[ui]
                self.frame_index += 1
                if gap_every and self.frame_index % gap_every == 0:
                    self.frame_index += 1
                    s.event(type="fault", fault="index_gap", index=self.frame_index)
                if not self.send_frame(st, unit, key, int(video_ms)):
                    break
                s.frames_sent += 1
                next_video += frame_dt
                video_ms += 1000.0 / st.fps
                ui += 1
                sent_in_pass += 1
                if close_after and s.frames_sent >= int(close_after):
                    s.event(type="fault", fault="close_after_frames", frames=s.frames_sent)
                    s.close()
                    break
                if ui >= len(units):
                    if self.playback:
                        s.send(tlv(TLV_RECORD_END, b""))
                        s.event(type="record_end", frames=sent_in_pass)
                        break
                    ui = 0
            if audio_ok and now >= next_audio:
                chunk = st.audio[audio_pos:audio_pos + st.audio_chunk]
                audio_pos += st.audio_chunk
                if audio_pos >= len(st.audio):
                    audio_pos = 0
                info = struct.pack("<BBHI", self.channel_byte(), 0, 0, audio_ms & 0xFFFFFFFF)
                audio_ms += 40
                if not s.send(tlv(TLV_AUDIO_INFO, info), tlv(TLV_AUDIO_DATA, chunk)):
                    break
                next_audio += 0.04

    def channel_byte(self):
        return self.channel + 1 if self.s.dev.version >= 5 else self.channel

    def send_frame(self, st, unit, key, ts):
        """One access unit in one of the TLV layouts."""
        s = self.s
        info = struct.pack("<BBHII", self.channel_byte(), 0, 0, self.frame_index & 0xFFFFFFFF,
                           ts & 0xFFFFFFFF)
        layout = st.layout
        turn = self.layout_turn
        self.layout_turn += 1
        if layout == "mixed":
            layout = ("whole", "whole106", "pieces")[turn % 3]
        alt = turn & 1
        n = len(unit)
        fits_packet = n + 4 + 16 + 8 < MAX_PACKET
        if key:
            if layout == "whole" and fits_packet:
                return s.send(tlv(TLV_VIDEO_INFO, info), tlv(TLV_KEY_WHOLE, unit))
            if layout == "whole106" and n <= 0xFFFF:
                return s.send(tlv(TLV_VIDEO_INFO, info), tlv(TLV_KEY_WHOLE_106, unit))
            return self.send_pieces(info, unit, st.piece_size, alt)
        if n <= 0xFFFF:
            return s.send(tlv(TLV_VIDEO_INFO, info), tlv(TLV_FRAME_WHOLE[alt], unit))
        # Larger than one TLV: only a first piece (103) starts a frame from an empty buffer.
        return self.send_pieces(info, unit, min(st.piece_size, 0xFFFF), alt)

    def send_pieces(self, info, unit, size, alt):
        """109 + 103 first piece, then 104/107 middle pieces, then 105/108, one per packet.
        Small frames are still cut in three so that every piece kind travels."""
        s = self.s
        size = max(1, min(size, -(-len(unit) // 3)))
        pieces = [unit[i:i + size] for i in range(0, len(unit), size)]
        info_ex = info + struct.pack("<I", len(unit))
        if len(pieces) == 1:
            pieces.append(b"")
        if not s.send(tlv(TLV_VIDEO_INFO_EX, info_ex), tlv(TLV_KEY_FIRST, pieces[0])):
            return False
        for p in pieces[1:-1]:
            if not s.send(tlv(TLV_MIDDLE[alt], p)):
                return False
        return s.send(tlv(TLV_LAST[alt], pieces[-1]))


# ---------------------------------------------------------------------------------------------
# Distribution framing and helpers for the cloud simulator


def wrap_distribution(data, max_body=0xFFFF, kind=0):
    """Bytes -> chunks of a 4-byte header (u16 kind, u16 LE body length) and the body."""
    out = bytearray()
    for i in range(0, len(data), max_body):
        body = data[i:i + max_body]
        out += struct.pack("<HH", kind, len(body)) + body
    return bytes(out)


class DistributionSocket:
    """Wraps a sock_like so that every write goes out in distribution chunks."""

    def __init__(self, inner, max_body=0xFFFF, kind=0):
        self.inner = inner
        self.max_body = max_body
        self.kind = kind

    def recv(self, n):
        return self.inner.recv(n)

    def sendall(self, data):
        self.inner.sendall(wrap_distribution(data, self.max_body, self.kind))

    def shutdown(self, how):
        if hasattr(self.inner, "shutdown"):
            self.inner.shutdown(how)

    def close(self):
        self.inner.close()


def serve_owsp(sock_like, device, transport="relay", login=True, channel=0):
    """One OWSP session of device on sock_like, until the peer closes (blocking)."""
    OwspSession(sock_like, device, transport, login, channel).run()


def serve_distribution(sock_like, device, channel=0, max_body=0xFFFF):
    """Distribution mode: the stream starts without a login, in 4-byte-header chunks."""
    OwspSession(DistributionSocket(sock_like, max_body), device, "distribution", False,
                channel).run()


# ---------------------------------------------------------------------------------------------
# LAN discovery

LAN_PORT = 1500
LAN_GROUP = "235.10.10.10"


def lan_answer(device, address):
    """The 72-byte 0xA008 answer. The type field carries the SCT port (read as a port by the
    Wi-Fi set-up), 0 when the device has none; the port field is the TCP media port."""
    return struct.pack("<HH32sHH32s", 0xA008, 68, text_field(device.udid, 32),
                       device.sct_port & 0xFFFF, device.tcp_port & 0xFFFF,
                       text_field(address, 32))


class LanResponder:
    """Answers LAN discovery probes (0xA007) for the devices whose "lan" is true.

    Inside the test network namespace it binds UDP 1500 on all addresses and joins the group
    235.10.10.10; outside it binds only the given loopback address and joins no group, so it
    answers unicast probes only (a demo whose discovery address setting is 127.0.0.1).
    """

    def __init__(self, devices, host="127.0.0.1", port=LAN_PORT, group=LAN_GROUP,
                 answer_address=None):
        self.devices = list(devices)
        self.netns = bool(os.environ.get("SAMBLOR_NETNS"))
        if not self.netns and not sct.loopback_only(host):
            raise ValueError("LAN responder may only bind loopback here: %s" % host)
        self.host = host
        self.port = port
        self.group = group
        self.answer_address = answer_address or host
        self.events = []
        self.sock = None
        self._thread = None

    def start(self):
        s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        if self.netns:
            s.bind(("0.0.0.0", self.port))
            mreq = socket.inet_aton(self.group) + socket.inet_aton(self.host)
            s.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP, mreq)
        else:
            s.bind((self.host, self.port))
        s.settimeout(0.2)
        self.sock = s
        self.port = s.getsockname()[1]
        self._running = True
        self._thread = threading.Thread(target=self._loop, name="lan", daemon=True)
        self._thread.start()
        return self

    def stop(self):
        self._running = False
        if self._thread:
            self._thread.join(2)
        if self.sock:
            self.sock.close()

    def _loop(self):
        while self._running:
            try:
                data, addr = self.sock.recvfrom(2048)
            except socket.timeout:
                continue
            except OSError:
                break
            if len(data) < 36 or struct.unpack_from("<H", data)[0] != 0xA007:
                self.events.append({"type": "ignored", "addr": addr, "length": len(data)})
                continue
            if not self.netns and not sct.loopback_only(addr[0]):
                continue
            wanted = read_text(data[4:36])
            self.events.append({"type": "probe", "addr": addr, "udid": wanted})
            for d in self.devices:
                if d.lan and (not wanted or wanted == d.udid):
                    self.sock.sendto(lan_answer(d, self.answer_address), addr)
                    self.events.append({"type": "answer", "addr": addr, "udid": d.udid})


# ---------------------------------------------------------------------------------------------
# Start-up and CLI


def start_devices(cfg, host="127.0.0.1", fixtures_dir=None, faults=None):
    """Starts every device of the config. faults: {udid or "*": {knob: value}}."""
    faults = faults or {}
    sims = []
    try:
        for d in cfg.get("devices", []):
            extra = dict(faults.get("*", {}))
            extra.update(faults.get(d.get("udid"), {}))
            sims.append(DeviceSim(d, host, fixtures_dir, faults=extra).start())
    except Exception:
        for s in sims:
            s.stop()
        raise
    return sims


def parse_fault(text):
    """'SIM0001:login_result=2' or 'close_after_frames=50' -> (udid or '*', key, value)."""
    head, _, value = text.partition("=")
    target, _, key = head.rpartition(":")
    if not key:
        raise ValueError("bad fault %r" % text)
    try:
        val = json.loads(value) if value else True
    except ValueError:
        val = value
    return target or "*", key, val


def main(argv=None):
    ap = argparse.ArgumentParser(description="Simulated cameras and recorders")
    ap.add_argument("--config", required=True)
    ap.add_argument("--host", default="127.0.0.1")
    ap.add_argument("--fixtures", default=None)
    ap.add_argument("--lifetime", type=float, default=0)
    ap.add_argument("--fault", action="append", default=[],
                    help="[UDID:]knob=value, e.g. SIM0001:login_result=2")
    ap.add_argument("--lan-port", type=int, default=None,
                    help="answer LAN probes on this port (1500 inside the test namespace)")
    args = ap.parse_args(argv)
    try:
        with open(args.config) as f:
            cfg = json.load(f)
        faults = {}
        for text in args.fault:
            target, key, val = parse_fault(text)
            faults.setdefault(target, {})[key] = val
        sims = start_devices(cfg, args.host, args.fixtures, faults)
    except (OSError, ValueError) as e:
        print("device: %s" % e, file=sys.stderr)
        return 2
    lan = None
    lan_port = args.lan_port
    if lan_port is None and os.environ.get("SAMBLOR_NETNS"):
        lan_port = LAN_PORT
    if lan_port is not None:
        lan = LanResponder(sims, args.host, lan_port).start()
    for s in sims:
        print("READY %s tcp=%d sct=%d" % (s.udid, s.tcp_port, s.sct_port), flush=True)
    if lan:
        print("READY lan udp=%d" % lan.port, flush=True)
    start = time.monotonic()
    try:
        while not args.lifetime or time.monotonic() - start < args.lifetime:
            time.sleep(0.2)
    except KeyboardInterrupt:
        pass
    if lan:
        lan.stop()
    for s in sims:
        s.stop()
    return 0


if __name__ == "__main__":
    sys.exit(main())
