"""The simulated SCT accepting side, driven with datagrams written here by hand."""

import os
import random
import socket
import struct
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "sim"))
import sct  # noqa: E402

PHONE_ID = 0x01020304
ADDR = ("127.0.0.1", 40000)


# ----- datagrams as the connecting side writes them -----

def handshake(req_type, isn, cookie=0, mss=1486, window=8000, sock_id=PHONE_ID, dst=0,
              version=4):
    return struct.pack(">IIII12I", 0x80000000, 0, 0, dst, version, 1, isn, mss, window,
                       req_type & 0xFFFFFFFF, sock_id, cookie, 0x0100007F, 0, 0, 0)


def data(seq, msgno, dst, payload, first=True, last=True):
    w1 = (0x80000000 if first else 0) | (0x40000000 if last else 0) | msgno
    return struct.pack(">IIII", seq, w1, 0, dst) + payload


def control(ctype, dst, info=0, words=(0,)):
    return struct.pack(">IIII%dI" % len(words), 0x80000000 | (ctype << 16), info, 0, dst, *words)


def words(dgram):
    return struct.unpack(">%dI" % (len(dgram) // 4), dgram[:len(dgram) // 4 * 4])


def ctype(dgram):
    w0 = words(dgram)[0]
    return (w0 >> 16) & 0x7FFF if w0 & 0x80000000 else None


class CoreHarness:
    """The protocol core on virtual time; every datagram it sends lands in `out`."""

    def __init__(self, faults=None, **kw):
        self.out = []
        self.now = 100.0
        self.core = sct.SctCore(lambda d, a: self.out.append(d), faults=faults, now=self.now, **kw)

    def feed(self, dgram, addr=ADDR):
        self.core.on_datagram(dgram, addr, self.now)

    def advance(self, seconds, step=0.01):
        end = self.now + seconds
        while self.now < end:
            self.now = min(end, self.now + step)
            self.core.tick(self.now)

    def take(self):
        o, self.out = self.out, []
        return o

    def connect(self, isn=1000, mss=1486):
        self.feed(handshake(1, isn, mss=mss))
        cookie = words(self.take()[0])[11]
        self.feed(handshake(-1, isn, cookie=cookie, mss=mss))
        final = self.take()[0]
        self.conn = self.core.conns[words(final)[10]]
        return self.conn

    def of_type(self, t):
        return [d for d in self.out if ctype(d) == t]


class HandshakeTest(unittest.TestCase):
    def test_request_gets_cookie_answer_with_echoed_fields(self):
        h = CoreHarness()
        h.feed(handshake(1, 123456, mss=526, window=7000))
        (ans,) = h.take()
        w = words(ans)
        self.assertEqual(len(ans), 64)
        self.assertEqual(w[0], 0x80000000)                  # control, type 0
        self.assertEqual(w[3], PHONE_ID)                    # destination: the phone
        self.assertEqual(w[4:10], (4, 1, 123456, 526, 7000, 1))
        self.assertEqual(w[10], PHONE_ID)                   # socket id field = phone's id
        self.assertNotEqual(w[11], 0)                       # cookie
        self.assertEqual(w[12], 0x0100007F)                 # 127.0.0.1, last byte first
        self.assertEqual(h.core.conns, {})

    def test_confirmation_connects_and_is_idempotent(self):
        cases = [  # phone MSS, simulator limit, expected MSS
            (1486, 1486, 1486), (526, 1486, 526), (1486, 1000, 1000)]
        for phone_mss, limit, expect in cases:
            with self.subTest(phone_mss=phone_mss, limit=limit):
                h = CoreHarness(faults={"mss": limit})
                h.feed(handshake(1, 77, mss=phone_mss))
                cookie = words(h.take()[0])[11]
                h.feed(handshake(-1, 77, cookie=cookie, mss=phone_mss))
                (final,) = h.take()
                w = words(final)
                self.assertEqual(w[3], PHONE_ID)
                self.assertEqual(w[4], 4)
                self.assertEqual(w[6], 77)
                self.assertEqual(w[7], expect)
                self.assertEqual(w[8], 8000)
                self.assertEqual(w[9], 0xFFFFFFFF)
                dev_id = w[10]
                self.assertNotEqual(dev_id, 0)
                # the phone repeats its confirmation until it sees the answer: same socket
                h.feed(handshake(-1, 77, cookie=cookie, mss=phone_mss))
                self.assertEqual(words(h.take()[0])[10], dev_id)
                self.assertEqual(len(h.core.conns), 1)
                self.assertEqual(h.core.conns[dev_id].mss, expect)

    def test_refused_handshakes(self):
        cases = [
            ("wrong cookie", lambda c: handshake(-1, 5, cookie=c ^ 1)),
            ("cookie for another isn", lambda c: handshake(-1, 6, cookie=c)),
            ("wrong version", lambda c: handshake(-1, 5, cookie=c, version=3)),
            ("short handshake", lambda c: handshake(-1, 5, cookie=c)[:60]),
        ]
        for name, make in cases:
            with self.subTest(name):
                h = CoreHarness()
                h.feed(handshake(1, 5))
                cookie = words(h.take()[0])[11]
                h.feed(make(cookie))
                self.assertEqual(h.take(), [])
                self.assertEqual(h.core.conns, {})

    def test_silent_and_wrong_isn_faults(self):
        h = CoreHarness(faults={"silent": True})
        h.feed(handshake(1, 5))
        self.assertEqual(h.take(), [])
        h = CoreHarness(faults={"wrong_isn": True})
        h.feed(handshake(1, 5))
        self.assertEqual(words(h.take()[0])[6], 6)


class ReceiveTest(unittest.TestCase):
    def test_single_packet_message_is_acked_and_delivered(self):
        h = CoreHarness()
        c = h.connect(isn=1000)
        h.feed(data(1000, 1, c.id, b"hello"))
        acks = h.of_type(2)
        self.assertEqual(len(acks), 1)
        w = words(acks[0])
        self.assertEqual(len(acks[0]), 40)
        self.assertEqual(w[1], 1)              # ACK sequence number
        self.assertEqual(w[3], PHONE_ID)
        self.assertEqual(w[4], 1001)           # next expected
        self.assertEqual(w[7], 8000)           # free window
        self.assertGreaterEqual(w[9], 50)      # capacity + 50
        self.assertEqual(c.recv_message(0), b"hello")

    def test_out_of_order_message_reports_loss_then_acks(self):
        h = CoreHarness()
        c = h.connect(isn=1000)
        h.feed(data(1001, 1, c.id, b"B" * 10, first=False, last=True))
        loss = h.of_type(3)
        self.assertEqual(len(loss), 1)
        self.assertEqual(len(loss[0]), 20)
        self.assertEqual(words(loss[0])[4], 1000)
        self.assertEqual(h.of_type(2), [])
        self.assertIsNone(c.recv_message(0))
        h.take()
        h.feed(data(1000, 1, c.id, b"A" * 10, first=True, last=False))
        (ack,) = h.of_type(2)
        self.assertEqual(words(ack)[4], 1002)
        self.assertEqual(c.recv_message(0), b"A" * 10 + b"B" * 10)

    def test_run_of_three_lost_is_a_range(self):
        h = CoreHarness()
        c = h.connect(isn=1000)
        h.feed(data(1003, 1, c.id, b"x"))
        (loss,) = h.of_type(3)
        self.assertEqual(len(loss), 24)
        self.assertEqual(words(loss)[4:6], (1000 | 0x80000000, 1002))

    def test_gap_after_held_packet_is_reported_from_it(self):
        h = CoreHarness()
        c = h.connect(isn=1000)
        h.feed(data(1002, 1, c.id, b"x", first=False, last=False))
        h.take()
        h.feed(data(1005, 1, c.id, b"x", first=False, last=True))
        (loss,) = h.of_type(3)
        self.assertEqual(words(loss)[4:6], (1003 | 0x80000000, 1004))

    def test_periodic_scan_repeats_gaps_until_filled(self):
        h = CoreHarness()
        c = h.connect(isn=1000)
        h.feed(data(1001, 1, c.id, b"x", first=False))
        h.take()
        h.advance(0.35)
        scans = h.of_type(3)
        self.assertTrue(scans)
        self.assertEqual(words(scans[-1])[4], 1000)

    def test_dropped_packets_change_nothing(self):
        h = CoreHarness()
        c = h.connect(isn=1000)
        h.feed(data(1000, 1, c.id, b"one"))
        h.take()
        cases = [
            ("duplicate", data(1000, 1, c.id, b"one")),
            ("8001 ahead", data(1000 + 8001, 2, c.id, b"far")),
            ("message number 0", data(1001, 0, c.id, b"zero")),
            ("destination 0", data(1001, 2, 0, b"zero")),
            ("unknown destination", data(1001, 2, c.id ^ 0x55, b"who")),
            ("control type 12", control(12, c.id)),
            ("short control", control(1, c.id, words=())),
            ("oversized", data(1001, 2, c.id, b"z" * 1443)),
        ]
        for name, dgram in cases:
            with self.subTest(name):
                before = (c.rcv_last, dict(c.held), len(c.messages))
                h.feed(dgram)
                self.assertEqual(h.take(), [])
                self.assertEqual((c.rcv_last, dict(c.held), len(c.messages)), before)
        self.assertEqual(c.recv_message(0), b"one")
        self.assertIsNone(c.recv_message(0))

    def test_ignored_control_type_counts_as_heard(self):
        h = CoreHarness(idle_timeout=30.0)
        c = h.connect()
        h.advance(20)
        h.feed(control(4, c.id))
        h.advance(20)
        self.assertEqual(c.state, "connected")

    def test_sequence_wrap(self):
        h = CoreHarness()
        c = h.connect(isn=0x7FFFFFFF)
        h.feed(data(0x7FFFFFFF, 1, c.id, b"a", first=True, last=False))
        h.feed(data(0, 1, c.id, b"b", first=False, last=True))
        (ack,) = h.of_type(2)
        self.assertEqual(words(ack)[4], 1)
        self.assertEqual(c.recv_message(0), b"ab")

    def test_ack2_sets_rtt_and_stops_timed_acks(self):
        h = CoreHarness()
        c = h.connect(isn=10)
        h.feed(data(10, 1, c.id, b"m"))
        ack = h.of_type(2)[0]
        h.take()
        h.advance(0.25)
        self.assertTrue(h.of_type(2), "timed ACKs repeat until confirmed")
        h.take()
        h.feed(control(6, c.id, info=words(ack)[1] + 99))   # unknown ACK: ignored
        self.assertEqual(c.rtt, 0)
        last = h.of_type(2) or [ack]
        h.advance(0.15)
        last = (h.of_type(2) or last)[-1]
        h.feed(control(6, c.id, info=words(last)[1]))
        self.assertGreater(c.rtt, 0)
        h.take()
        h.advance(0.5)
        self.assertEqual(h.of_type(2), [])


class SendTest(unittest.TestCase):
    def data_packets(self, out):
        res = []
        for d in out:
            if ctype(d) is None:
                w0, w1, _, dst = struct.unpack(">IIII", d[:16])
                res.append((w0, bool(w1 >> 31), bool((w1 >> 30) & 1), w1 & 0x1FFFFFFF, dst,
                            len(d) - 16))
        return res

    def test_messages_are_cut_by_mss(self):
        cases = [  # MSS, message sizes, expected (first, last, msgno, payload) per packet
            (1486, [4000], [(True, False, 1, 1442), (False, False, 1, 1442),
                            (False, True, 1, 1116)]),
            (1486, [1442, 1443], [(True, True, 1, 1442), (True, False, 2, 1442),
                                  (False, True, 2, 1)]),
            (526, [500], [(True, False, 1, 482), (False, True, 1, 18)]),
        ]
        for mss, sizes, expect in cases:
            with self.subTest(mss=mss, sizes=sizes):
                h = CoreHarness()
                c = h.connect(isn=500, mss=mss)
                for s in sizes:
                    c.send(b"q" * s)
                h.advance(0.01)
                pk = self.data_packets(h.take())
                self.assertEqual([p[0] for p in pk], list(range(500, 500 + len(expect))))
                self.assertEqual([p[1:4] + (p[5],) for p in pk], expect)
                self.assertTrue(all(p[4] == PHONE_ID for p in pk))

    def test_ack_frees_and_is_answered_with_ack2(self):
        h = CoreHarness()
        c = h.connect(isn=500)
        c.send(b"z" * 3000)
        h.advance(0.01)
        h.take()
        h.feed(control(2, c.id, info=7, words=(503, 0, 0, 8000, 0, 1000)))
        (ack2,) = h.of_type(6)
        self.assertEqual(words(ack2)[1], 7)
        self.assertEqual(c.unacked(), 0)

    def test_loss_report_resends_named_packets(self):
        h = CoreHarness()
        c = h.connect(isn=500)
        c.send(b"z" * 5000)   # 4 packets: 500..503
        h.advance(0.01)
        h.take()
        h.feed(control(2, c.id, info=1, words=(501, 0, 0, 8000, 0, 1000)))
        h.feed(control(3, c.id, words=(502,)))
        h.feed(control(3, c.id, words=(500,)))   # before the ACK: skipped
        h.advance(0.01)
        self.assertEqual([p[0] for p in self.data_packets(h.take())], [502])

    def test_bad_ack_or_loss_report_closes(self):
        cases = [
            ("ACK beyond sent", control(2, 0, info=1, words=(600, 0, 0, 8000, 0, 0))),
            ("loss beyond sent", control(3, 0, words=(510,))),
            ("reversed range", control(3, 0, words=(502 | 0x80000000, 500))),
        ]
        for name, tmpl in cases:
            with self.subTest(name):
                h = CoreHarness()
                c = h.connect(isn=500)
                c.send(b"z" * 3000)
                h.advance(0.01)
                h.take()
                h.feed(tmpl[:12] + struct.pack(">I", c.id) + tmpl[16:])
                h.advance(0.05)
                self.assertTrue(h.of_type(5), "shutdown sent")
                self.assertEqual(c.state, "closed")
                self.assertTrue(h.core.errors)

    def test_no_ack_resends_from_last_ack(self):
        h = CoreHarness()
        c = h.connect(isn=500)
        c.send(b"z" * 3000)
        h.advance(0.01)
        h.take()
        h.advance(0.9)
        resent = [p[0] for p in self.data_packets(h.take())]
        self.assertEqual(resent[:3], [500, 501, 502])

    def test_drop_out_fault_loses_first_transmissions(self):
        h = CoreHarness(faults={"drop_out": 0.5, "seed": 3})
        c = h.connect(isn=500)
        c.send(b"z" * 1442 * 40)
        h.advance(0.05)
        self.assertLess(len(self.data_packets(h.take())), 40)
        self.assertGreater(c.stats["dropped_out"], 0)


class PunchTest(unittest.TestCase):
    def test_punch_is_answered_with_the_device_id(self):
        h = CoreHarness(faults={"punch_id": "SIM0001"})
        punch = struct.pack("<HH32s", 0x1008, 32, b"SIM0001")
        h.feed(punch)
        h.feed(punch)                       # a burst is answered once per 100 ms
        (ans,) = h.take()
        self.assertEqual(len(ans), 36)
        self.assertEqual(struct.unpack_from("<HH", ans), (0x1008, 32))
        self.assertEqual(ans[4:11], b"SIM0001")
        h.advance(0.2)
        h.feed(punch)
        self.assertEqual(len(h.take()), 1)
        # the port still speaks SCT after punching
        self.assertTrue(h.connect())

    def test_asked_punch_goes_out_from_the_server_port(self):
        srv = sct.SctServer(faults={"punch_id": "SIM0002"}).start()
        s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        s.bind(("127.0.0.1", 0))
        s.settimeout(2)
        try:
            srv.punch(s.getsockname())
            d, addr = s.recvfrom(100)
            self.assertEqual(addr[1], srv.port)
            self.assertEqual(d[:11], struct.pack("<HH", 0x1008, 32) + b"SIM0002")
        finally:
            s.close()
            srv.stop()


class LifecycleTest(unittest.TestCase):
    def test_keepalive_after_silence(self):
        h = CoreHarness(keepalive=3.0)
        c = h.connect()
        h.advance(2.9)
        self.assertEqual(h.of_type(1), [])
        h.advance(0.2)
        (ka,) = h.of_type(1)
        self.assertEqual(len(ka), 20)
        self.assertEqual(words(ka)[3], PHONE_ID)
        self.assertEqual(c.state, "connected")

    def test_peer_silence_closes_with_shutdown(self):
        h = CoreHarness(idle_timeout=30.0)
        c = h.connect()
        h.advance(29.5)
        self.assertEqual(c.state, "connected")
        h.advance(1.0, step=0.1)
        self.assertEqual(c.state, "closed")
        self.assertEqual(len(h.of_type(5)), 1)
        self.assertEqual(c.recv_message(0), b"")

    def test_peer_shutdown_ends_reads_and_sends(self):
        h = CoreHarness()
        c = h.connect()
        h.feed(control(5, c.id))
        self.assertEqual(c.recv_message(0), b"")
        self.assertEqual(c.recv(10), b"")
        self.assertEqual(c.send(b"late"), 0)

    def test_local_close_drains_then_shuts_down(self):
        h = CoreHarness()
        c = h.connect(isn=500)
        c.send(b"z" * 100)
        c.close()
        h.advance(0.02)
        kinds = [ctype(d) for d in h.take()]
        self.assertIn(None, kinds)
        self.assertEqual(c.state, "closing")   # waits for the ACK
        h.feed(control(2, c.id, info=1, words=(501, 0, 0, 8000, 0, 0)))
        h.advance(0.02)
        self.assertIn(5, [ctype(d) for d in h.take()])
        self.assertEqual(c.state, "closed")

    def test_stream_reads_cross_message_boundaries(self):
        h = CoreHarness()
        c = h.connect(isn=1)
        h.feed(data(1, 1, c.id, b"abcdef"))
        h.feed(data(2, 2, c.id, b"gh"))
        self.assertEqual(c.recv(4), b"abcd")
        self.assertEqual(c.recv(4), b"ef")
        self.assertEqual(c.recv(4), b"gh")


class Phone:
    """A minimal connecting side over a real UDP socket: handshake, send, ACK what arrives."""

    def __init__(self, port, isn=4242, mss=1486):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind(("127.0.0.1", 0))
        self.sock.settimeout(0.2)
        self.peer = ("127.0.0.1", port)
        self.isn = isn
        self.mss = mss
        self.dev = None
        self.snd = isn
        self.msgno = 0
        self.rcv_next = isn
        self.held = {}
        self.partial = b""
        self.messages = []

    def connect(self, timeout=5.0):
        end = time.monotonic() + timeout
        cookie = 0
        while time.monotonic() < end:
            self.sock.sendto(handshake(-1 if cookie else 1, self.isn, cookie, self.mss), self.peer)
            try:
                d, _ = self.sock.recvfrom(2048)
            except socket.timeout:
                continue
            w = words(d)
            if ctype(d) != 0 or w[6] != self.isn:
                continue
            if w[9] == 1:
                cookie = w[11]
            elif w[9] == 0xFFFFFFFF:
                self.dev = w[10]
                return True
        return False

    def send(self, payload):
        size = self.mss - 44
        self.msgno += 1
        pieces = [payload[i:i + size] for i in range(0, len(payload), size)]
        self.last_sent = []
        for k, p in enumerate(pieces):
            self.last_sent.append(data(self.snd, self.msgno, self.dev, p, k == 0,
                                       k == len(pieces) - 1))
            self.snd = (self.snd + 1) & 0x7FFFFFFF
        self.resend()

    def resend(self):
        for d in self.last_sent:
            self.sock.sendto(d, self.peer)

    def pump(self, until, timeout=10.0):
        end = time.monotonic() + timeout
        acks = 0
        while time.monotonic() < end and not until():
            try:
                d, _ = self.sock.recvfrom(2048)
            except socket.timeout:
                continue
            t = ctype(d)
            if t == 2:
                self.sock.sendto(control(6, self.dev, info=words(d)[1]), self.peer)
            if t is not None:
                continue
            w0, w1, _, _ = struct.unpack(">IIII", d[:16])
            if (w0 - self.rcv_next) & 0x7FFFFFFF < 8000:
                self.held[w0] = (w1, d[16:])
            while self.rcv_next in self.held:
                w1, p = self.held.pop(self.rcv_next)
                self.partial = (p if w1 & 0x80000000 else self.partial + p)
                if w1 & 0x40000000:
                    self.messages.append(self.partial)
                self.rcv_next = (self.rcv_next + 1) & 0x7FFFFFFF
            acks += 1
            self.sock.sendto(control(2, self.dev, info=acks,
                                     words=(self.rcv_next, 0, 0, 8000, 0, 1000)), self.peer)
            if self.held:
                missing = [s for s in range(self.rcv_next, max(self.held))
                           if s not in self.held][:100]
                self.sock.sendto(control(3, self.dev, words=missing or (self.rcv_next,)),
                                 self.peer)

    def close(self):
        self.sock.close()


class ServerTest(unittest.TestCase):
    def test_echo_server_with_loss(self):
        received = []
        srv = sct.SctServer(faults={"drop_out": 0.1, "drop_in": 0.1, "seed": 7},
                            on_accept=received.append).start()
        phone = Phone(srv.port)
        try:
            self.assertTrue(phone.connect())
            conn = srv.accept(timeout=2)
            self.assertIs(conn, received[0])
            rnd = random.Random(5)
            sent = [bytes(rnd.getrandbits(8) for _ in range(n)) for n in (10, 1442, 1443, 20000)]
            for m in sent:
                conn.send(m)
            phone.pump(lambda: len(phone.messages) == len(sent))
            self.assertEqual(phone.messages, sent)
            phone.send(b"up" * 1000)
            got = None
            end = time.monotonic() + 5
            while got is None and time.monotonic() < end:
                got = conn.recv_message(timeout=0.3)
                if got is None:
                    phone.resend()   # the simulator lost some of it on the way in
            self.assertEqual(got, b"up" * 1000)
        finally:
            phone.close()
            srv.stop()

    def test_cli_echo_prints_ready_and_echoes(self):
        script = os.path.join(os.path.dirname(sct.__file__), "sct.py")
        proc = subprocess.Popen([sys.executable, script, "--port", "0", "--echo",
                                 "--lifetime", "20"], stdout=subprocess.PIPE, text=True)
        try:
            line = proc.stdout.readline().split()
            self.assertEqual(line[0], "READY")
            phone = Phone(int(line[1]))
            self.assertTrue(phone.connect())
            msg = bytes(range(256)) * 12
            phone.send(msg)
            phone.pump(lambda: phone.messages)
            self.assertEqual(phone.messages, [msg])
            phone.close()
        finally:
            proc.terminate()
            proc.wait(5)
            proc.stdout.close()

    def test_refuses_non_loopback_outside_namespace(self):
        if os.environ.get("SAMBLOR_NETNS"):
            self.skipTest("inside the test namespace every address is allowed")
        with self.assertRaises(ValueError):
            sct.SctServer(host="0.0.0.0")


if __name__ == "__main__":
    unittest.main()
