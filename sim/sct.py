#!/usr/bin/env python3
"""Accepting (device) side of the SCT reliable-UDP transport.

Written from the wire format alone; shares nothing with the app's C++ transport.

Layers, bottom up:
  * wire helpers: pack/parse data and control datagrams, cyclic sequence arithmetic;
  * SctCore: the protocol for every connection on one UDP port, driven with explicit
    times (`on_datagram(data, addr, now)`, `tick(now)`), so tests can run it on virtual time;
  * SctServer: a UDP socket plus one engine thread around a core;
  * SctConnection: what the application uses (whole messages, or a byte stream through
    `recv(n)` / `sendall(data)`, which is what the OWSP session code expects).

CLI: python3 sim/sct.py --port P [--echo]   prints "READY <port>" once bound.
"""

import argparse
import collections
import hashlib
import hmac
import json
import os
import random
import select
import socket
import struct
import sys
import threading
import time

# ---------------------------------------------------------------------------------------------
# Wire format

SEQ_MASK = 0x7FFFFFFF
SEQ_MOD = 0x80000000
MSGNO_MAX = 0x1FFFFFFE

CTRL_HANDSHAKE = 0
CTRL_KEEPALIVE = 1
CTRL_ACK = 2
CTRL_LOSS = 3
CTRL_SHUTDOWN = 5
CTRL_ACK2 = 6
CTRL_MAX_TYPE = 10

HANDSHAKE_LEN = 64
DEFAULT_MSS = 1486
FLOW_WINDOW = 8000
VERSION = 4
SOCKET_TYPE = 1
HDR = struct.Struct(">IIII")
PUNCH_TYPE = b"\x08\x10"          # 0x1008, little-endian


def seq_add(a, n):
    return (a + n) & SEQ_MASK


def seq_diff(a, b):
    """b - a, compared cyclically over the 31-bit sequence space."""
    d = (b - a) & SEQ_MASK
    return d - SEQ_MOD if d >= 0x40000000 else d


def next_msgno(m):
    return 1 if m >= MSGNO_MAX else m + 1


def payload_size(mss):
    return mss - 44


def pack_data(seq, first, last, msgno, timestamp, dst, payload):
    w1 = (0x80000000 if first else 0) | (0x40000000 if last else 0) | (msgno & 0x1FFFFFFF)
    return HDR.pack(seq & SEQ_MASK, w1, timestamp & 0xFFFFFFFF, dst & 0xFFFFFFFF) + bytes(payload)


def pack_control(ctype, info, dst, body_words=(0,)):
    words = list(body_words) or [0]
    return (HDR.pack(0x80000000 | (ctype << 16), info & 0xFFFFFFFF, 0, dst & 0xFFFFFFFF)
            + struct.pack(">%dI" % len(words), *[w & 0xFFFFFFFF for w in words]))


def ip_word(ip):
    """The handshake's peer address word: the four address bytes, last byte first."""
    return struct.unpack(">I", bytes(reversed(socket.inet_aton(ip))))[0]


def pack_handshake(dst, isn, mss, window, req_type, sock_id, cookie, peer_ip, version=VERSION):
    body = [version, SOCKET_TYPE, isn, mss, window, req_type & 0xFFFFFFFF, sock_id, cookie,
            ip_word(peer_ip), 0, 0, 0]
    return pack_control(CTRL_HANDSHAKE, 0, dst, body)


def s32(w):
    return w - 0x100000000 if w & 0x80000000 else w


def parse_datagram(data):
    """Classifies one datagram. Returns a dict, or None for one that is not valid."""
    if len(data) < 16:
        return None
    w0, w1, w2, w3 = HDR.unpack_from(data, 0)
    if w0 & 0x80000000 == 0:
        msgno = w1 & 0x1FFFFFFF
        if len(data) <= 16 or msgno == 0 or w3 == 0:
            return None
        return {"kind": "data", "seq": w0 & SEQ_MASK, "first": bool(w1 & 0x80000000),
                "last": bool(w1 & 0x40000000), "msgno": msgno, "ts": w2, "dst": w3,
                "payload": bytes(data[16:])}
    if len(data) < 20 or (len(data) - 16) % 4:
        return None
    ctype = (w0 >> 16) & 0x7FFF
    if ctype > CTRL_MAX_TYPE:
        return None
    n = (len(data) - 16) // 4
    body = list(struct.unpack_from(">%dI" % n, data, 16))
    pkt = {"kind": "control", "type": ctype, "info": w1, "ts": w2, "dst": w3, "body": body}
    if ctype == CTRL_HANDSHAKE:
        if len(data) < HANDSHAKE_LEN:
            return None
        pkt["hs"] = {"version": body[0], "socket_type": body[1], "isn": body[2], "mss": body[3],
                     "window": body[4], "req_type": s32(body[5]), "sock_id": body[6],
                     "cookie": body[7], "peer_ip_word": body[8]}
    return pkt


def pack_loss(dst, ranges):
    """A loss report for inclusive (first, last) ranges."""
    words = []
    for a, b in ranges:
        if a == b:
            words.append(a)
        else:
            words += [a | 0x80000000, b]
    return pack_control(CTRL_LOSS, 0, dst, words)


def parse_loss(words):
    """Loss report words -> list of inclusive (first, last); None when malformed."""
    out = []
    i = 0
    while i < len(words):
        w = words[i]
        if w & 0x80000000:
            if i + 1 >= len(words):
                return None
            out.append((w & SEQ_MASK, words[i + 1] & SEQ_MASK))
            i += 2
        else:
            out.append((w, w))
            i += 1
    return out


# ---------------------------------------------------------------------------------------------
# Per-connection state


class SctConnection:
    """One accepted connection. Its state lives in the core and is guarded by the core's lock."""

    def __init__(self, core, addr, peer_id, my_id, isn, mss, peer_window, now):
        self.core = core
        self.addr = addr
        self.peer_id = peer_id
        self.id = my_id
        self.isn = isn
        self.mss = mss
        self.peer_window = peer_window
        self.state = "connected"          # connected | closing | closed
        self.created = now
        self.timeout = None
        self.close_reason = None
        # receiving
        self.rcv_last = seq_add(isn, -1)  # last in-order sequence number
        self.held = {}                    # seq -> packet dict, out of order
        self.partial = None               # bytearray of the message being assembled
        self.messages = collections.deque()
        self.ack_seq = 0
        self.ack_history = collections.OrderedDict()   # ack seq -> (ack number, send time)
        self.last_ack2_ackno = isn
        self.last_ack_sent_no = isn
        self.next_ack_t = now + core.ack_interval
        self.next_loss_scan_t = now + core.loss_scan_interval
        self.rtt = 0
        self.rtt_var = 0
        self.arrivals = collections.deque([1000000] * 16, maxlen=16)
        self.probes = collections.deque([1000] * 16, maxlen=16)
        self.last_arrival = None
        self.probe_start = None
        # sending
        self.msgno = 0
        self.snd_last = seq_add(isn, -1)  # last queued
        self.snd_next = isn               # next never-sent packet
        self.snd_una = isn                # last ACK number received
        self.snd_buf = {}                 # seq -> datagram header fields + payload
        self.loss = collections.deque()
        self.loss_set = set()
        self.last_ack_rx_t = now
        self.last_rexmit_t = now
        self.last_sent_t = now
        self.last_heard_t = now
        self.closing_since = None
        self.stats = collections.Counter()

    # ----- application side (any thread) -----

    def settimeout(self, t):
        self.timeout = t

    def send(self, data, timeout=None):
        """Queues one whole message. Blocks while the send buffer is full. Returns len or 0."""
        data = bytes(data)
        if not data:
            return 0
        core = self.core
        deadline = None if timeout is None else time.monotonic() + timeout
        with core.cond:
            while self.state == "connected" and len(self.snd_buf) >= core.send_buffer:
                left = None if deadline is None else deadline - time.monotonic()
                if left is not None and left <= 0:
                    return 0
                core.cond.wait(left if left is not None else 0.5)
            if self.state != "connected":
                return 0
            core.queue_message(self, data)
        core.wake()
        return len(data)

    def sendall(self, data):
        if self.send(data) == 0 and data:
            raise ConnectionError("SCT connection closed")

    def recv_message(self, timeout=None):
        """The next whole message; b'' once the connection is closed; None on time-out."""
        core = self.core
        deadline = None if timeout is None else time.monotonic() + timeout
        with core.cond:
            while not self.messages:
                if self.state == "closed":
                    return b""
                left = None if deadline is None else deadline - time.monotonic()
                if left is not None and left <= 0:
                    return None
                core.cond.wait(left if left is not None else 0.5)
            return bytes(self.messages.popleft())

    def recv(self, n):
        """Byte-stream read over the message boundaries, like socket.recv."""
        core = self.core
        deadline = None if self.timeout is None else time.monotonic() + self.timeout
        with core.cond:
            while not self.messages:
                if self.state == "closed":
                    return b""
                left = None if deadline is None else deadline - time.monotonic()
                if left is not None and left <= 0:
                    raise socket.timeout("timed out")
                core.cond.wait(left if left is not None else 0.5)
            m = self.messages[0]
            if len(m) <= n:
                self.messages.popleft()
                return bytes(m)
            self.messages[0] = m[n:]
            return bytes(m[:n])

    def close(self):
        """Graceful close: queued data goes out first, then a shutdown."""
        with self.core.cond:
            if self.state == "connected":
                self.state = "closing"
                self.closing_since = None
                self.close_reason = self.close_reason or "local"
        self.core.wake()

    def shutdown(self, how=None):
        self.close()

    @property
    def closed(self):
        return self.state == "closed"

    def wait_closed(self, timeout):
        deadline = time.monotonic() + timeout
        with self.core.cond:
            while self.state != "closed":
                left = deadline - time.monotonic()
                if left <= 0:
                    return False
                self.core.cond.wait(left)
        return True

    def unacked(self):
        with self.core.cond:
            return len(self.snd_buf)


# ---------------------------------------------------------------------------------------------
# Protocol core


class SctCore:
    """All accepted connections on one UDP port. Times are seconds (float) given by the caller.

    `out(datagram, addr)` is called (under the lock) for every datagram to send.
    Faults (dict): drop_out / drop_in (probability of losing an outgoing / incoming data
    packet), seed, silent (never answer a handshake), wrong_isn (answer handshakes with
    another initial sequence number), no_ack (never acknowledge), mss (largest MSS accepted),
    rate (data packets per second), bad_ack (acknowledge beyond what was received),
    punch_id (device id carried in hole-punching answers), punch_reply (answer punches).
    """

    def __init__(self, out, faults=None, on_accept=None, keepalive=3.0, idle_timeout=30.0,
                 ack_interval=0.1, loss_scan_interval=0.3, rexmit_after=0.2,
                 rexmit_interval=0.6, send_buffer=8192, now=0.0):
        f = dict(faults or {})
        self.faults = f
        self.out = out
        self.on_accept = on_accept
        self.keepalive = keepalive
        self.idle_timeout = idle_timeout
        self.ack_interval = ack_interval
        self.loss_scan_interval = loss_scan_interval
        self.rexmit_after = rexmit_after
        self.rexmit_interval = rexmit_interval
        self.send_buffer = send_buffer
        self.rng = random.Random(f.get("seed", 1))
        self.secret = os.urandom(16)
        self.max_mss = int(f.get("mss", DEFAULT_MSS))
        self.rate = float(f.get("rate", 10000))
        self.tokens = 32.0
        self.last_token_t = now
        self.lock = threading.RLock()
        self.cond = threading.Condition(self.lock)
        self.conns = {}            # our socket id -> SctConnection
        self.by_peer = {}          # (addr, peer socket id) -> SctConnection
        self.events = []
        self.errors = []
        self.wake = lambda: None
        self.punch_id = str(f.get("punch_id", "")).encode()[:32]
        self.punch_reply = bool(f.get("punch_reply", True))
        self.punch_replies = {}

    # ----- helpers -----

    def event(self, **kw):
        if len(self.events) < 100000:
            self.events.append(kw)

    def error(self, what, **kw):
        kw["what"] = what
        self.errors.append(kw)
        self.events.append(dict(kw, type="error"))

    def _cookie(self, addr, peer_id, isn):
        msg = ("%s:%d:%d:%d" % (addr[0], addr[1], peer_id, isn)).encode()
        c = struct.unpack(">I", hmac.new(self.secret, msg, hashlib.sha256).digest()[:4])[0]
        return c or 1

    def _new_id(self):
        while True:
            i = self.rng.randrange(1, 0x40000000)
            if i not in self.conns:
                return i

    def _send(self, conn, datagram, now, data=False):
        if data and self.faults.get("drop_out") and self.rng.random() < self.faults["drop_out"]:
            conn.stats["dropped_out"] += 1
            return
        self.out(datagram, conn.addr)
        conn.last_sent_t = now

    def queue_message(self, conn, data):
        conn.msgno = next_msgno(conn.msgno)
        size = payload_size(conn.mss)
        pieces = [data[i:i + size] for i in range(0, len(data), size)]
        for k, piece in enumerate(pieces):
            conn.snd_last = seq_add(conn.snd_last, 1)
            conn.snd_buf[conn.snd_last] = (k == 0, k == len(pieces) - 1, conn.msgno, piece)
        conn.stats["messages_out"] += 1

    # ----- input -----

    def on_datagram(self, data, addr, now):
        with self.cond:
            self._on_datagram(data, addr, now)
            self.cond.notify_all()

    def _on_datagram(self, data, addr, now):
        if self._is_punch(data):
            self._on_punch(addr, now)
            return
        pkt = parse_datagram(data)
        if pkt is None:
            self.event(type="dropped", reason="invalid", length=len(data))
            return
        if pkt["kind"] == "control" and pkt["type"] == CTRL_HANDSHAKE and pkt["dst"] == 0:
            self._on_handshake(pkt, addr, now)
            return
        conn = self.conns.get(pkt["dst"])
        if conn is None or conn.state == "closed":
            self.event(type="dropped", reason="unknown destination", dst=pkt["dst"])
            return
        if addr != conn.addr:
            self.error("datagram from a foreign address", addr=addr, dst=pkt["dst"])
            return
        if pkt["kind"] == "data":
            if len(data) > conn.mss - 28:
                self.error("oversized data packet", length=len(data), mss=conn.mss)
                return
            if self.faults.get("drop_in") and self.rng.random() < self.faults["drop_in"]:
                conn.stats["dropped_in"] += 1
                return
            self._on_data(conn, pkt, now)
        else:
            self._on_control(conn, pkt, now)

    # ----- UDP hole punching: 0x1008 datagrams share the port with SCT -----

    def _is_punch(self, data):
        if len(data) < 4 or data[0:2] != PUNCH_TYPE:
            return False
        # an SCT datagram for a live connection wins over the look-alike
        return len(data) < 16 or struct.unpack_from(">I", data, 12)[0] not in self.conns

    def _on_punch(self, addr, now):
        self.event(type="punch_in", addr=addr)
        last = self.punch_replies.get(addr)
        if self.punch_reply and (last is None or now - last >= 0.1):
            self.punch_replies[addr] = now
            self.send_punch(addr)

    def send_punch(self, addr):
        """Sends one 36-byte punch (0x1008 and the device id) to addr."""
        self.out(struct.pack("<HH32s", 0x1008, 32, self.punch_id), addr)
        self.event(type="punch_out", addr=addr)

    def _on_handshake(self, pkt, addr, now):
        hs = pkt["hs"]
        self.event(type="handshake", req_type=hs["req_type"], sock_id=hs["sock_id"],
                   isn=hs["isn"], mss=hs["mss"], cookie=hs["cookie"], addr=addr)
        if self.faults.get("silent"):
            return
        if hs["version"] != VERSION or hs["socket_type"] != SOCKET_TYPE or hs["sock_id"] == 0:
            self.error("bad handshake", version=hs["version"], socket_type=hs["socket_type"])
            return
        if not 186 < hs["mss"] <= 4985:
            self.error("bad handshake MSS", mss=hs["mss"])
            return
        isn = hs["isn"] & SEQ_MASK
        answer_isn = seq_add(isn, 1) if self.faults.get("wrong_isn") else isn
        cookie = self._cookie(addr, hs["sock_id"], isn)
        peer_ip = addr[0]
        if hs["req_type"] == 1:
            self.out(pack_handshake(hs["sock_id"], answer_isn, hs["mss"], hs["window"], 1,
                                    hs["sock_id"], cookie, peer_ip), addr)
            return
        if hs["req_type"] != -1:
            self.error("bad handshake request type", req_type=hs["req_type"])
            return
        if hs["cookie"] != cookie:
            self.error("bad cookie", cookie=hs["cookie"])
            return
        key = (addr, hs["sock_id"])
        conn = self.by_peer.get(key)
        if conn is None or conn.state == "closed":
            mss = min(hs["mss"], self.max_mss)
            conn = SctConnection(self, addr, hs["sock_id"], self._new_id(), isn, mss,
                                 hs["window"], now)
            self.conns[conn.id] = conn
            self.by_peer[key] = conn
            self.event(type="accept", peer_id=conn.peer_id, id=conn.id, isn=isn, mss=mss,
                       addr=addr)
            if self.on_accept:
                self.on_accept(conn)
        self.out(pack_handshake(hs["sock_id"], answer_isn, conn.mss, FLOW_WINDOW, -1, conn.id,
                                cookie, peer_ip), addr)

    def _on_data(self, conn, pkt, now):
        if conn.state == "closed":
            return
        seq = pkt["seq"]
        # arrival and probe-pair histories for the rate estimates in ACKs
        t_us = int(now * 1e6)
        if conn.last_arrival is not None:
            conn.arrivals.append(max(1, t_us - conn.last_arrival))
        conn.last_arrival = t_us
        if seq & 0xF == 0:
            conn.probe_start = t_us
        elif seq & 0xF == 1 and conn.probe_start is not None:
            conn.probes.append(max(1, t_us - conn.probe_start))
            conn.probe_start = None
        off = seq_diff(conn.rcv_last, seq)
        if off < 1 or off > FLOW_WINDOW - len(conn.held):
            conn.stats["dropped_window"] += 1
            return
        if seq in conn.held:
            conn.stats["duplicates"] += 1
            return
        conn.held[seq] = pkt
        conn.stats["packets_in"] += 1
        # a gap before this packet is reported at once
        if off > 1:
            prev = conn.rcv_last
            best = 0
            for s in conn.held:
                d = seq_diff(conn.rcv_last, s)
                if best < d < off:
                    best, prev = d, s
            if seq_diff(prev, seq) > 1:
                self._send_loss(conn, [(seq_add(prev, 1), seq_add(seq, -1))], now)
        completed = False
        while True:
            nxt = seq_add(conn.rcv_last, 1)
            p = conn.held.pop(nxt, None)
            if p is None:
                break
            conn.rcv_last = nxt
            completed |= self._assemble(conn, p)
        if completed:
            self._send_ack(conn, now)
            conn.next_ack_t = now + self.ack_interval

    def _assemble(self, conn, p):
        if p["first"]:
            if conn.partial is not None:
                self.error("message start inside a message", seq=p["seq"])
            conn.partial = bytearray()
        elif conn.partial is None:
            self.error("message piece without a start", seq=p["seq"])
            return False
        conn.partial += p["payload"]
        if p["last"]:
            conn.messages.append(bytes(conn.partial))
            conn.stats["messages_in"] += 1
            conn.partial = None
            return True
        return False

    def _rates(self, conn):
        a = sorted(conn.arrivals)
        med = a[len(a) // 2]
        good = [x for x in conn.arrivals if med / 8 < x < med * 8]
        arrival = 0
        if len(good) >= 9:
            avg = sum(good) // len(good)
            arrival = -(-1000000 // max(1, avg))
        p = sorted(conn.probes)
        med = p[len(p) // 2]
        good = [x for x in conn.probes if x < med * 8]
        avg = sum(good) // len(good)
        capacity = -(-1000000 // max(1, avg))
        return arrival, capacity

    def _send_ack(self, conn, now):
        if self.faults.get("no_ack"):
            return
        conn.ack_seq = (conn.ack_seq + 1) & 0xFFFFFFFF
        ackno = seq_add(conn.rcv_last, 1)
        if self.faults.get("bad_ack"):
            ackno = seq_add(ackno, 100)
        arrival, capacity = self._rates(conn)
        body = [ackno, conn.rtt & 0xFFFFFFFF, conn.rtt_var & 0xFFFFFFFF,
                max(0, FLOW_WINDOW - len(conn.held)), arrival, capacity + 50]
        self._send(conn, pack_control(CTRL_ACK, conn.ack_seq, conn.peer_id, body), now)
        conn.ack_history[conn.ack_seq] = (ackno, now)
        while len(conn.ack_history) > 1024:
            conn.ack_history.popitem(last=False)
        conn.last_ack_sent_no = ackno
        conn.stats["acks_out"] += 1

    def _send_loss(self, conn, ranges, now):
        limit = max(1, (conn.mss - 50) // 4)
        words = []
        batch = []
        for a, b in ranges:
            n = 1 if a == b else 2
            if len(words) + n > limit:
                self._send(conn, pack_loss(conn.peer_id, batch), now)
                words, batch = [], []
            words += [0] * n
            batch.append((a, b))
        if batch:
            self._send(conn, pack_loss(conn.peer_id, batch), now)
            conn.stats["loss_reports_out"] += 1
        self.event(type="loss_report_out", id=conn.id, ranges=list(ranges))

    def _on_control(self, conn, pkt, now):
        t = pkt["type"]
        body = pkt["body"]
        if t == CTRL_ACK:
            if len(body) < 6:
                self.error("short ACK", length=len(body))
            else:
                self._on_ack(conn, pkt["info"], body, now)
        elif t == CTRL_LOSS:
            self._on_loss(conn, body, now)
        elif t == CTRL_SHUTDOWN:
            self.event(type="shutdown_in", id=conn.id)
            conn.close_reason = conn.close_reason or "peer shutdown"
            self._set_closed(conn)
        elif t == CTRL_ACK2:
            self._on_ack2(conn, pkt["info"], now)
        elif t == CTRL_KEEPALIVE:
            conn.stats["keepalives_in"] += 1
        elif t == CTRL_HANDSHAKE:
            # a repeated confirmation that reached us with our id as destination
            pass
        conn.last_heard_t = now

    def _on_ack(self, conn, ack_seq, body, now):
        ackno = body[0] & SEQ_MASK
        conn.stats["acks_in"] += 1
        self._send(conn, pack_control(CTRL_ACK2, ack_seq, conn.peer_id), now)
        if seq_diff(conn.snd_next, ackno) > 0:
            self.error("ACK beyond the data sent", ack=ackno, snd_next=conn.snd_next)
            self._begin_close(conn, "bad ACK")
            return
        if seq_diff(conn.snd_una, ackno) >= 0:
            conn.peer_window = body[3]
        if seq_diff(conn.snd_una, ackno) > 0:
            s = conn.snd_una
            while s != ackno:
                conn.snd_buf.pop(s, None)
                s = seq_add(s, 1)
            conn.snd_una = ackno
            conn.last_ack_rx_t = now
            self.cond.notify_all()
        elif seq_diff(conn.snd_una, ackno) == 0:
            conn.last_ack_rx_t = now

    def _on_ack2(self, conn, ack_seq, now):
        entry = conn.ack_history.get(ack_seq)
        if entry is None:
            self.event(type="ack2_unknown", ack_seq=ack_seq)
            return
        while conn.ack_history:
            k, _ = conn.ack_history.popitem(last=False)
            if k == ack_seq:
                break
        ackno, t = entry
        sample = int((now - t) * 1e9) % SEQ_MOD
        conn.rtt_var = (3 * conn.rtt_var + abs(sample - conn.rtt)) // 4
        conn.rtt = (sample + 7 * conn.rtt) // 8
        if seq_diff(conn.last_ack2_ackno, ackno) > 0:
            conn.last_ack2_ackno = ackno

    def _on_loss(self, conn, words, now):
        ranges = parse_loss(words)
        sent_last = seq_add(conn.snd_next, -1)
        if ranges is None:
            self.error("malformed loss report")
            self._begin_close(conn, "bad loss report")
            return
        for a, b in ranges:
            if seq_diff(a, b) < 0 or seq_diff(sent_last, b) > 0:
                self.error("loss report outside the data sent", first=a, last=b,
                           sent_last=sent_last)
                self._begin_close(conn, "bad loss report")
                return
        self.event(type="loss_report_in", id=conn.id, ranges=ranges)
        conn.stats["loss_reports_in"] += 1
        for a, b in ranges:
            if seq_diff(conn.snd_una, a) < 0:
                a = conn.snd_una
            s = a
            while seq_diff(s, b) >= 0 and len(conn.loss) < 7000:
                if s not in conn.loss_set:
                    conn.loss.append(s)
                    conn.loss_set.add(s)
                s = seq_add(s, 1)

    def _begin_close(self, conn, reason):
        """Closing for a fault of the peer: what is still queued is abandoned."""
        if conn.state == "connected":
            conn.state = "closing"
            conn.close_reason = conn.close_reason or reason
            conn.snd_buf.clear()
            conn.loss.clear()
            conn.loss_set.clear()

    def _set_closed(self, conn):
        if conn.state != "closed":
            conn.state = "closed"
            self.event(type="closed", id=conn.id, reason=conn.close_reason)
            self.cond.notify_all()

    # ----- timers and output -----

    def tick(self, now):
        """Runs timers and sends what is due. Returns seconds until the next call is useful."""
        with self.cond:
            wait = self._tick(now)
            self.cond.notify_all()
            return wait

    def _tick(self, now):
        elapsed = max(0.0, now - self.last_token_t)
        self.last_token_t = now
        self.tokens = min(32.0, self.tokens + elapsed * self.rate)
        soonest = 0.05
        for conn in list(self.conns.values()):
            if conn.state == "closed":
                if conn.closing_since is not None and now - conn.closing_since > 2.0:
                    del self.conns[conn.id]
                    self.by_peer.pop((conn.addr, conn.peer_id), None)
                elif conn.closing_since is None:
                    conn.closing_since = now
                continue
            # receiving side timers
            if now >= conn.next_ack_t:
                conn.next_ack_t = now + self.ack_interval
                if seq_diff(conn.last_ack2_ackno, seq_add(conn.rcv_last, 1)) > 0:
                    self._send_ack(conn, now)
            if now >= conn.next_loss_scan_t:
                conn.next_loss_scan_t = now + self.loss_scan_interval
                gaps = self._gaps(conn)
                if gaps:
                    self._send_loss(conn, gaps, now)
            # retransmission when ACKs stopped coming
            unacked = seq_diff(conn.snd_una, conn.snd_next) > 0
            if (unacked and now - conn.last_ack_rx_t > self.rexmit_after
                    and now - conn.last_rexmit_t > self.rexmit_interval):
                conn.last_rexmit_t = now
                conn.stats["timeouts"] += 1
                s = conn.snd_una
                while s != conn.snd_next and len(conn.loss) < 7000:
                    if s not in conn.loss_set:
                        conn.loss.append(s)
                        conn.loss_set.add(s)
                    s = seq_add(s, 1)
            self._send_data(conn, now)
            if conn.state == "closing":
                if conn.closing_since is None:
                    conn.closing_since = now
                drained = not conn.snd_buf or now - conn.closing_since > 2.0
                if drained:
                    self._send(conn, pack_control(CTRL_SHUTDOWN, 0, conn.peer_id), now)
                    self.event(type="shutdown_out", id=conn.id, reason=conn.close_reason)
                    self._set_closed(conn)
                    conn.closing_since = now
                    continue
            if now - conn.last_heard_t > self.idle_timeout:
                self.event(type="peer_silent", id=conn.id)
                self._begin_close(conn, "peer silent")
            if now - conn.last_sent_t >= self.keepalive:
                self._send(conn, pack_control(CTRL_KEEPALIVE, 0, conn.peer_id), now)
                conn.stats["keepalives_out"] += 1
            if conn.loss or conn.snd_next in conn.snd_buf:
                soonest = min(soonest, 0.001)
        return soonest

    def _gaps(self, conn):
        if not conn.held:
            return []
        offs = sorted(seq_diff(conn.rcv_last, s) for s in conn.held)
        gaps = []
        prev = 0
        for o in offs:
            if o > prev + 1:
                gaps.append((seq_add(conn.rcv_last, prev + 1), seq_add(conn.rcv_last, o - 1)))
            prev = o
        return gaps

    def _send_data(self, conn, now):
        ts = int((now - conn.created) * 1e6)
        while self.tokens >= 1.0:
            if conn.loss:
                s = conn.loss.popleft()
                conn.loss_set.discard(s)
                if seq_diff(conn.snd_una, s) < 0 or seq_diff(s, conn.snd_next) <= 0:
                    continue
                p = conn.snd_buf.get(s)
                if p is None:
                    continue
                conn.stats["retransmits"] += 1
            else:
                if seq_diff(conn.snd_una, conn.snd_next) >= min(conn.peer_window or 1, FLOW_WINDOW):
                    return
                s = conn.snd_next
                p = conn.snd_buf.get(s)
                if p is None:
                    return
                if s == conn.snd_una:
                    # nothing was in flight: the ACK clock starts now, not at the last ACK
                    conn.last_ack_rx_t = now
                conn.snd_next = seq_add(s, 1)
                conn.stats["packets_out"] += 1
            first, last, msgno, payload = p
            self.tokens -= 1.0
            self._send(conn, pack_data(s, first, last, msgno, ts, conn.peer_id, payload), now,
                       data=True)

    def connections(self):
        with self.lock:
            return list(self.conns.values())


# ---------------------------------------------------------------------------------------------
# UDP server with one engine thread


def loopback_only(host):
    """Outside the test network namespace only loopback addresses may be used."""
    if os.environ.get("SAMBLOR_NETNS"):
        return True
    try:
        return socket.inet_aton(host)[0] == 127
    except OSError:
        return False


class SctServer:
    """Listens on one UDP port and accepts SCT connections.

    on_accept(conn) is called on the engine thread for every new connection (keep it short:
    start a thread for real work). accept(timeout) returns accepted connections in order.
    """

    def __init__(self, host="127.0.0.1", port=0, faults=None, on_accept=None, **core_args):
        if not loopback_only(host):
            raise ValueError("SCT server may only bind a loopback address here: %s" % host)
        self.host = host
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind((host, port))
        self.sock.setblocking(False)
        self.port = self.sock.getsockname()[1]
        self._accepted = collections.deque()
        self._user_accept = on_accept
        self._wake_r, self._wake_w = os.pipe()
        os.set_blocking(self._wake_r, False)
        os.set_blocking(self._wake_w, False)
        self.core = SctCore(self._out, faults=faults, on_accept=self._on_accept,
                            now=time.monotonic(), **core_args)
        self.core.wake = self._wake
        self._running = False
        self._thread = None

    @property
    def events(self):
        return self.core.events

    def _out(self, data, addr):
        try:
            self.sock.sendto(data, addr)
        except (BlockingIOError, OSError):
            pass

    def punch(self, addr):
        """Punches towards addr from this port (the cloud asks for it during hole punching)."""
        with self.core.cond:
            self.core.send_punch(addr)

    def _wake(self):
        try:
            os.write(self._wake_w, b"x")
        except (BlockingIOError, OSError):
            pass

    def _on_accept(self, conn):
        self._accepted.append(conn)
        if self._user_accept:
            self._user_accept(conn)

    def accept(self, timeout=None):
        deadline = None if timeout is None else time.monotonic() + timeout
        with self.core.cond:
            while not self._accepted:
                left = None if deadline is None else deadline - time.monotonic()
                if (left is not None and left <= 0) or not self._running:
                    return None
                self.core.cond.wait(left if left is not None else 0.5)
            return self._accepted.popleft()

    def start(self):
        self._running = True
        self._thread = threading.Thread(target=self._loop, name="sct-%d" % self.port, daemon=True)
        self._thread.start()
        return self

    def stop(self):
        if not self._running:
            return
        with self.core.cond:
            for c in self.core.conns.values():
                c.close()
        deadline = time.monotonic() + 0.5
        while time.monotonic() < deadline and any(
                c.state != "closed" for c in self.core.connections()):
            time.sleep(0.01)
        self._running = False
        self._wake()
        self._thread.join(2)
        with self.core.cond:
            for c in self.core.conns.values():
                self.core._set_closed(c)
            self.core.cond.notify_all()
        self.sock.close()
        os.close(self._wake_r)
        os.close(self._wake_w)

    def _loop(self):
        core = self.core
        while self._running:
            wait = core.tick(time.monotonic())
            try:
                r, _, _ = select.select([self.sock, self._wake_r], [], [], wait)
            except (OSError, ValueError):
                break
            if self._wake_r in r:
                try:
                    os.read(self._wake_r, 4096)
                except BlockingIOError:
                    pass
            if self.sock in r:
                for _ in range(512):
                    try:
                        data, addr = self.sock.recvfrom(65536)
                    except (BlockingIOError, InterruptedError):
                        break
                    except OSError:
                        break
                    core.on_datagram(data, addr, time.monotonic())


# ---------------------------------------------------------------------------------------------
# CLI


def pattern(index, size):
    """Deterministic test payload: byte i of message n is (n + i) & 0xFF."""
    return bytes((index + i) & 0xFF for i in range(size))


def _serve_conn(conn, args):
    if args.push:
        for n in range(args.push):
            conn.send(pattern(n, args.push_size))
    while True:
        m = conn.recv_message(timeout=1.0)
        if m is None:
            continue
        if m == b"":
            break
        if args.verbose:
            print("RECV %d %d" % (conn.id, len(m)), file=sys.stderr, flush=True)
        if args.echo:
            conn.send(m)


def main(argv=None):
    ap = argparse.ArgumentParser(description="SCT accepting peer")
    ap.add_argument("--host", default="127.0.0.1")
    ap.add_argument("--port", type=int, default=0)
    ap.add_argument("--echo", action="store_true", help="send every received message back whole")
    ap.add_argument("--push", type=int, default=0, help="send COUNT messages after accepting")
    ap.add_argument("--push-size", type=int, default=4000)
    ap.add_argument("--drop-out", type=float, default=0.0)
    ap.add_argument("--drop-in", type=float, default=0.0)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--silent", action="store_true", help="never answer a handshake")
    ap.add_argument("--wrong-isn", action="store_true")
    ap.add_argument("--no-ack", action="store_true")
    ap.add_argument("--bad-ack", action="store_true")
    ap.add_argument("--mss", type=int, default=DEFAULT_MSS)
    ap.add_argument("--rate", type=float, default=10000, help="data packets per second")
    ap.add_argument("--keepalive", type=float, default=3.0)
    ap.add_argument("--idle-timeout", type=float, default=30.0)
    ap.add_argument("--lifetime", type=float, default=0, help="exit after SECONDS (0 = never)")
    ap.add_argument("--verbose", action="store_true", help="print events to stderr")
    args = ap.parse_args(argv)
    faults = {"drop_out": args.drop_out, "drop_in": args.drop_in, "seed": args.seed,
              "silent": args.silent, "wrong_isn": args.wrong_isn, "no_ack": args.no_ack,
              "bad_ack": args.bad_ack, "mss": args.mss, "rate": args.rate}

    def on_accept(conn):
        threading.Thread(target=_serve_conn, args=(conn, args), daemon=True).start()

    try:
        srv = SctServer(args.host, args.port, faults=faults, on_accept=on_accept,
                        keepalive=args.keepalive, idle_timeout=args.idle_timeout)
    except (OSError, ValueError) as e:
        print("sct: %s" % e, file=sys.stderr)
        return 2
    srv.start()
    print("READY %d" % srv.port, flush=True)
    start = time.monotonic()
    seen = 0
    try:
        while not args.lifetime or time.monotonic() - start < args.lifetime:
            time.sleep(0.2)
            if args.verbose:
                ev = srv.events
                while seen < len(ev):
                    print(json.dumps(ev[seen], default=str), file=sys.stderr, flush=True)
                    seen += 1
    except KeyboardInterrupt:
        pass
    srv.stop()
    return 0


if __name__ == "__main__":
    sys.exit(main())
