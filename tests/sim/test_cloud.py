"""The simulated cloud server, cloud UDP server, device-server look-up and dynamic-DNS service,
driven with packets written out here byte by byte."""

import http.client
import socket
import struct
import time
import unittest

from simtest import StubTcpDevice, StubUdpDevice, closed_by_peer, independent_arc4, recv_exact, recv_nothing

import cloud

LOOKUP_KEY = b"devlook-3fa9c07d1e2b45"


def open_request(udid):
    return struct.pack("<HH32s", 0xA017, 32, udid.encode())


def fallback_request(kind, udid, reserved=0):
    return struct.pack("<HH32sI", kind, 36, udid.encode(), reserved)


def parse_open_answer(data):
    """(type, length, result, mode, id, address, connection id, port) of an 84-byte answer."""
    mtype, length, result, mode, dev, addr, conn_id, port = struct.unpack("<HHii32s32sIH2x", data)
    return (mtype, length, result, mode, dev.rstrip(b"\0").decode(), addr.split(b"\0")[0].decode(),
            conn_id, port)


class CloudCase(unittest.TestCase):
    paths = {}

    def setUp(self):
        self.tcp_dev = StubTcpDevice()
        self.udp_dev = StubUdpDevice()
        self.addCleanup(self.tcp_dev.close)
        self.addCleanup(self.udp_dev.close)
        endpoints = [cloud.Endpoint(u, "127.0.0.1", self.tcp_dev.port, self.udp_dev.port, "admin", "pw-" + u, 4)
                     for u in ("SIM0001", "SIM0002", "SIM0003")]
        self.server = cloud.CloudServer(endpoints, {"paths": dict(self.paths)}).start()
        self.addCleanup(self.server.stop)

    def link(self):
        s = socket.create_connection(("127.0.0.1", self.server.tcp_port), timeout=5)
        self.addCleanup(s.close)
        return s

    def ask(self, request, size=84):
        s = self.link()
        s.sendall(request)
        return recv_exact(s, size)


class OpenAnswerTest(CloudCase):
    def test_answer_for_each_path_mode(self):
        relay = self.server.relay_port("SIM0001")
        dist = self.server.distribution_port("SIM0001")
        cases = [
            # path, expected (result, mode, address, port); None = a port of the server's own
            ("direct", (0, 0, "127.0.0.1", self.tcp_dev.port)),
            ("relay", (0, 1, "127.0.0.1", relay)),
            ("sct", (0, 2, "127.0.0.1", self.udp_dev.port)),
            ("distribution", (0, 3, "127.0.0.1", dist)),
            ("offline", (1, 0, "", 0)),
            ({"mode": "offline", "result": -1}, (-1, 0, "", 0)),
            ("unknown", (0, 4, "", 0)),
            ({"mode": "punch"}, (0, 2, "127.0.0.1", None)),
        ]
        for path, (result, mode, addr, port) in cases:
            with self.subTest(path=path):
                self.server.set_path("SIM0001", path)
                t, length, r, m, dev, a, _, p = parse_open_answer(self.ask(open_request("SIM0001")))
                self.assertEqual((t, length, r, m, dev, a), (0xA002, 80, result, mode, "SIM0001", addr))
                if port is None:
                    self.assertNotIn(p, (0, self.udp_dev.port, self.tcp_dev.port))
                else:
                    self.assertEqual(p, port)

    def test_unregistered_device_is_reported_offline(self):
        _, _, result, _, dev, _, _, _ = parse_open_answer(self.ask(open_request("NOPE0001")))
        self.assertNotEqual(result, 0)
        self.assertEqual(dev, "NOPE0001")

    def test_punch_mode_sct_port_never_answers(self):
        self.server.set_path("SIM0001", "punch")
        port = parse_open_answer(self.ask(open_request("SIM0001")))[7]
        u = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.addCleanup(u.close)
        u.sendto(b"\x80\x00\x00\x00" + bytes(60), ("127.0.0.1", port))
        u.settimeout(0.4)
        self.assertRaises(socket.timeout, u.recvfrom, 100)

    def test_dead_tcp_port_refuses(self):
        self.server.set_path("SIM0001", {"mode": "direct", "tcp": "dead"})
        port = parse_open_answer(self.ask(open_request("SIM0001")))[7]
        self.assertRaises(ConnectionRefusedError, socket.create_connection, ("127.0.0.1", port), 2)

    def test_status_queries_on_one_persistent_link(self):
        self.server.set_path("SIM0002", "offline")
        s = self.link()
        s.sendall(open_request("SIM0001") + open_request("SIM0002"))
        first, second = parse_open_answer(recv_exact(s, 84)), parse_open_answer(recv_exact(s, 84))
        self.assertEqual((first[4], first[2]), ("SIM0001", 0))
        self.assertEqual((second[4], second[2]), ("SIM0002", 1))
        self.assertNotEqual(first[6], second[6], "each answer has its own connection id")
        # The link stays open for the next poll, even with a request split across writes.
        req = open_request("SIM0003")
        s.sendall(req[:10])
        time.sleep(0.05)
        s.sendall(req[10:])
        self.assertEqual(parse_open_answer(recv_exact(s, 84))[4], "SIM0003")

    def test_fallback_requests_answer_with_their_configured_modes(self):
        self.server.set_path("SIM0001", {"mode": "direct", "upnp": "sct", "udt": "relay"})
        cases = [(0xA019, 2, self.udp_dev.port), (0xA013, 1, self.server.relay_port("SIM0001"))]
        for kind, mode, port in cases:
            with self.subTest(kind=hex(kind)):
                ans = parse_open_answer(self.ask(fallback_request(kind, "SIM0001")))
                self.assertEqual((ans[0], ans[2], ans[3], ans[7]), (0xA002, 0, mode, port))
        self.assertEqual([e["request"] for e in self.server.events.snapshot(service="cloud")], [0xA019, 0xA013])

    def test_malformed_requests_close_the_link_unanswered(self):
        cases = [
            ("declared length differs", struct.pack("<HH32s", 0xA017, 36, b"SIM0001")),
            ("reserved word not 0", fallback_request(0xA013, "SIM0001", reserved=7)),
            ("garbage after the id", struct.pack("<HH32s", 0xA017, 32, b"SIM0001\0junk")),
            ("empty id", struct.pack("<HH32s", 0xA017, 32, b"")),
            ("unknown type", struct.pack("<HH32s", 0x5555, 32, b"SIM0001")),
        ]
        for what, request in cases:
            with self.subTest(what):
                self.server.events.clear()
                s = self.link()
                s.sendall(request)
                self.assertTrue(closed_by_peer(s))
                self.assertTrue(self.server.events.snapshot()[0].get("error"))


class CloudFaultTest(CloudCase):
    # Bytes a full answer of each fault holds; the reader waits for them before it judges.
    WANT = {"split": 84, "badaddr": 84, "status_first": 124, "extended_first": 236}

    def answer_bytes(self, fault):
        self.server.set_fault("SIM0001", fault)
        s = self.link()
        s.sendall(open_request("SIM0001"))
        want = self.WANT.get(fault, 1)
        data = b""
        s.settimeout(0.4 if fault == "silent" else 5)
        try:
            while True:
                chunk = s.recv(4096)
                if not chunk:
                    return data, True
                data += chunk
                s.settimeout(5 if len(data) < want else 0.4)
        except socket.timeout:
            return data, False

    def test_answer_faults(self):
        for fault in ("short", "malformed", "badaddr", "silent", "close", "split", "status_first",
                      "extended_first"):
            with self.subTest(fault=fault):
                data, closed = self.answer_bytes(fault)
                if fault == "short":
                    self.assertEqual(len(data), 40)
                    self.assertEqual(struct.unpack_from("<H", data)[0], 0xA002)
                elif fault == "malformed":
                    self.assertEqual(struct.unpack_from("<HH", data), (0x5555, 80))
                elif fault == "badaddr":
                    self.assertEqual(len(data), 84)
                    self.assertEqual(data[44:76], b"9" * 32, "address text without a terminator")
                elif fault == "silent":
                    self.assertEqual((data, closed), (b"", False))
                elif fault == "close":
                    self.assertEqual((data, closed), (b"", True))
                elif fault == "split":
                    self.assertEqual(parse_open_answer(data)[3:5], (0, "SIM0001"))
                elif fault == "status_first":
                    self.assertEqual(struct.unpack_from("<HH32sB", data), (0xA006, 36, b"SIM0001".ljust(32, b"\0"), 1))
                    self.assertEqual(parse_open_answer(data[40:])[0], 0xA002)
                elif fault == "extended_first":
                    self.assertEqual(struct.unpack_from("<HH", data), (0xA01E, 148))
                    self.assertEqual(struct.unpack_from("<H", data, 4 + 76)[0], self.tcp_dev.port)
                    self.assertEqual(parse_open_answer(data[152:])[0], 0xA002)

    def test_counted_fault_then_normal_answers(self):
        self.server.set_fault("SIM0001", "malformed", count=1)
        self.assertEqual(struct.unpack_from("<H", self.ask(open_request("SIM0001")))[0], 0x5555)
        self.assertEqual(parse_open_answer(self.ask(open_request("SIM0001")))[0], 0xA002)

    def test_fault_limited_to_one_request_kind(self):
        self.server.set_path("SIM0001", {"mode": "direct", "fault": "silent", "fault_on": ["udt"]})
        self.assertEqual(parse_open_answer(self.ask(open_request("SIM0001")))[3], 0)
        s = self.link()
        s.sendall(fallback_request(0xA013, "SIM0001"))
        self.assertTrue(recv_nothing(s))

    def test_silent_server_answers_nothing(self):
        self.server.silent = True
        s = self.link()
        s.sendall(open_request("SIM0001"))
        self.assertTrue(recv_nothing(s))


class RelayAndDistributionTest(CloudCase):
    def test_relay_splices_to_the_device(self):
        port = parse_open_answer(self.ask(fallback_request(0xA013, "SIM0001")))[7]
        s = socket.create_connection(("127.0.0.1", port), timeout=5)
        self.addCleanup(s.close)
        s.sendall(b"hello")
        self.assertEqual(recv_exact(s, 10), b"echo:hello")
        s.sendall(b"x" * 100000)
        self.assertEqual(len(recv_exact(s, 100005)), 100005)

    def test_relay_drop_resets_the_phone_link(self):
        self.server.set_path("SIM0001", {"mode": "relay", "relay_drop_after": 7})
        s = socket.create_connection(("127.0.0.1", self.server.relay_port("SIM0001")), timeout=5)
        self.addCleanup(s.close)
        s.sendall(b"abcdef")
        got = b""
        with self.assertRaises(ConnectionResetError):
            while True:
                chunk = s.recv(100)
                if not chunk:
                    break
                got += chunk
        self.assertEqual(got, b"echo:ab", "the bytes before the cut still arrive")

    def test_distribution_logs_in_and_streams_in_chunks(self):
        stream = bytes(range(256)) * 10   # 2560 bytes, split by the 1000-byte chunk limit
        device = StubTcpDevice(stream=stream, expect=88)
        self.addCleanup(device.close)
        self.server.set_endpoint(cloud.Endpoint("SIM0002", "127.0.0.1", device.port, 0, "viewer", "s3cret", 4))
        self.server.set_path("SIM0002", {"mode": "distribution", "channel": 2})
        _, _, result, mode, _, addr, _, port = parse_open_answer(self.ask(open_request("SIM0002")))
        self.assertEqual((result, mode, addr), (0, 3, "127.0.0.1"))
        s = socket.create_connection((addr, port), timeout=5)
        self.addCleanup(s.close)
        s.sendall(struct.pack("<HH32s", 0x0103, 32, b"SIM0002"))
        bodies = []
        while sum(map(len, bodies)) < len(stream):
            header = recv_exact(s, 4)
            self.assertEqual(len(header), 4)
            length = struct.unpack_from("<H", header, 2)[0]
            self.assertLessEqual(length, 1000)
            bodies.append(recv_exact(s, length))
        self.assertEqual(b"".join(bodies), stream)
        self.assertEqual(len(bodies), 3)
        login = device.data()[:88]
        self.assertEqual(struct.unpack_from(">I", login)[0], 84)
        self.assertEqual(struct.unpack_from("<IHHHH", login, 4), (0, 40, 4, 5, 0))
        self.assertEqual(struct.unpack_from("<HH", login, 16), (41, 68))
        value = login[20:]
        self.assertEqual(value[0], 0)
        self.assertEqual(value[1:33].rstrip(b"\0"), b"viewer")
        self.assertEqual(value[33:49].rstrip(b"\0"), b"s3cret")
        self.assertEqual(struct.unpack_from("<IIxxxIBBxx", value, 49), (0, 2, 1 << 2, 1, 2))

    def test_distribution_refuses_a_request_for_another_device(self):
        device = StubTcpDevice(stream=b"x", expect=1)
        self.addCleanup(device.close)
        self.server.set_endpoint(cloud.Endpoint("SIM0002", "127.0.0.1", device.port))
        for request in (struct.pack("<HH32s", 0x0103, 32, b"SIM0001"), struct.pack("<HH32s", 0xA017, 32, b"SIM0002")):
            with self.subTest(request=request[:12]):
                s = socket.create_connection(("127.0.0.1", self.server.distribution_port("SIM0002")), timeout=5)
                self.addCleanup(s.close)
                s.sendall(request)
                self.assertTrue(closed_by_peer(s))
        self.assertEqual(device.connections, 0)


class HolePunchingTest(CloudCase):
    def udp(self):
        u = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        u.bind(("127.0.0.1", 0))
        u.settimeout(2)
        self.addCleanup(u.close)
        return u

    def exchange(self, u, udid="SIM0001"):
        u.sendto(struct.pack("<HH32s", 0x2010, 32, udid.encode()), ("127.0.0.1", self.server.udp_port))
        data, _ = u.recvfrom(2048)
        return data

    @staticmethod
    def parse_taddr(data):
        mtype, length, dev, own, peer, inner, own_port, peer_port, inner_port = struct.unpack(
            "<HH32s16s16s16sHHH2x", data)
        text = lambda b: b.split(b"\0")[0].decode()
        return mtype, length, text(dev), text(own), text(peer), text(inner), own_port, peer_port, inner_port

    def punch_relay(self, u, answer):
        _, _, udid, own, peer, _, own_port, peer_port, _ = answer
        u.sendto(struct.pack("<HH32sI16s16sHH", 0x3001, 72, udid.encode(), 0, peer.encode(), own.encode(),
                             peer_port, own_port), ("127.0.0.1", self.server.udp_port))

    def test_same_external_address_gives_the_inner_address(self):
        for hole, inner_port in (("inner", None), ("inner_port0", 0)):
            with self.subTest(hole=hole):
                self.server.set_path("SIM0001", {"mode": "sct", "hole": hole})
                u = self.udp()
                t, length, dev, own, peer, inner, own_port, _, port = self.parse_taddr(self.exchange(u))
                self.assertEqual((t, length, dev), (0x2011, 88, "SIM0001"))
                self.assertEqual((own, peer, inner), ("127.0.0.1", "127.0.0.1", "127.0.0.1"))
                self.assertEqual(own_port, u.getsockname()[1])
                self.assertEqual(port, self.udp_dev.port if inner_port is None else inner_port)

    def test_punch_then_sct_through_the_translation(self):
        self.server.set_path("SIM0001", "punch")
        u = self.udp()
        answer = self.parse_taddr(self.exchange(u))
        _, _, _, own, peer, _, _, peer_port, _ = answer
        self.assertNotEqual(own, peer, "the phone must see a different external address")
        for _ in range(20):
            u.sendto(struct.pack("<HH32s", 0x1008, 32, b"SIM0001"), (peer, peer_port))
        self.punch_relay(u, answer)
        ack, ack_from = u.recvfrom(2048)
        self.assertEqual(struct.unpack_from("<H", ack)[0], 0x3002)
        self.assertEqual(ack_from[1], self.server.udp_port)
        punch, punch_from = u.recvfrom(2048)
        self.assertEqual(struct.unpack_from("<HH32s", punch), (0x1008, 32, b"SIM0001".ljust(32, b"\0")))
        self.assertEqual(punch_from, (peer, peer_port))
        u.sendto(b"\x80\x00\x00\x00sct", punch_from)
        reply, reply_from = u.recvfrom(2048)
        self.assertEqual((reply, reply_from), (b"ack:\x80\x00\x00\x00sct", punch_from))
        self.assertEqual([d for d, _ in self.udp_dev.received], [b"\x80\x00\x00\x00sct"],
                         "the phone's own punches stay at the translation")

    def test_punch_kinds(self):
        # hole kind -> whether the device punches in the first and in the second (reverse) run
        cases = {"punch": (True, True), "reverse": (False, True), "fail": (False, False)}
        for hole, expected in cases.items():
            with self.subTest(hole=hole):
                self.server.set_path("SIM0003", {"mode": "punch", "hole": hole})
                got = []
                for punches in expected:
                    u = self.udp()
                    self.punch_relay(u, self.parse_taddr(self.exchange(u, "SIM0003")))
                    self.assertEqual(struct.unpack_from("<H", u.recvfrom(2048)[0])[0], 0x3002)
                    u.settimeout(5 if punches else 0.5)
                    try:
                        got.append(struct.unpack_from("<H", u.recvfrom(2048)[0])[0] == 0x1008)
                    except socket.timeout:
                        got.append(False)
                self.assertEqual(tuple(got), expected)
                self.server.forget_hole_runs()

    def test_unanswered_exchanges(self):
        for hole, udid in (("silent", "SIM0001"), ("inner", "NOPE0001")):
            with self.subTest(hole=hole, udid=udid):
                self.server.set_path(udid, {"mode": "sct", "hole": hole})
                u = self.udp()
                u.settimeout(0.4)
                self.assertRaises(socket.timeout, self.exchange, u, udid)

    def test_wrong_first_answer_and_missing_ack(self):
        self.server.set_path("SIM0001", {"mode": "punch", "hole": "wrong"})
        self.assertEqual(struct.unpack_from("<H", self.exchange(self.udp()))[0], 0x3002)
        self.server.set_path("SIM0001", {"mode": "punch", "hole": "noack"})
        u = self.udp()
        self.punch_relay(u, self.parse_taddr(self.exchange(u)))
        u.settimeout(0.4)
        self.assertRaises(socket.timeout, u.recvfrom, 2048)

    def test_punch_relay_request_must_name_the_exchanged_addresses(self):
        self.server.set_path("SIM0001", "punch")
        u = self.udp()
        answer = list(self.parse_taddr(self.exchange(u)))
        answer[7] += 1   # a destination port the exchange did not give
        self.punch_relay(u, answer)
        u.settimeout(0.4)
        self.assertRaises(socket.timeout, u.recvfrom, 2048)
        self.assertIn("destination", self.server.events.snapshot(request=0x3001)[-1]["error"])

    def test_bad_sizes_are_ignored(self):
        u = self.udp()
        u.settimeout(0.4)
        u.sendto(struct.pack("<HH30s", 0x2010, 32, b"SIM0001"), ("127.0.0.1", self.server.udp_port))
        self.assertRaises(socket.timeout, u.recvfrom, 2048)
        self.assertIn("bad size", self.server.events.snapshot(service="udp")[-1]["error"])


class LookupTest(unittest.TestCase):
    def setUp(self):
        self.arc4 = independent_arc4()
        self.server = cloud.LookupServer(LOOKUP_KEY.decode(), {"SIM0001": "127.0.0.1", "SIM0002": "127.0.0.1:4000"},
                                         cloud_port=28622).start()
        self.addCleanup(self.server.stop)

    def rc4(self, data):
        return self.arc4.new(LOOKUP_KEY).encrypt(data)

    def request(self, udid, key_ok=True):
        raw = udid.encode()
        block = struct.pack("<HHHH", 3, 0, len(raw) + 2, 1) + raw
        sealed = self.rc4(block) if key_ok else self.arc4.new(b"wrong-key").encrypt(block)
        return struct.pack("<I", 12 + len(raw)) + sealed

    def ask(self, udid, **kw):
        s = socket.create_connection(("127.0.0.1", self.server.port), timeout=5)
        self.addCleanup(s.close)
        s.sendall(self.request(udid, **kw))
        s.settimeout(2)
        data = b""
        while True:
            chunk = s.recv(4096)
            if not chunk:
                return data
            data += chunk

    def decipher(self, answer):
        """(length word, deciphered bytes after it)."""
        length = struct.unpack_from("<I", answer)[0]
        return length, self.rc4(answer[4:4 + length])

    def text(self, answer):
        _, plain = self.decipher(answer)
        n = struct.unpack_from("<H", plain, 4)[0] - 2
        return plain[8:8 + n].decode()

    def test_answer_names_the_device_server(self):
        for udid, text in (("SIM0001", "SIM0001:127.0.0.1:28622"), ("SIM0002", "SIM0002:127.0.0.1:4000"),
                           ("NOPE0001", "")):
            with self.subTest(udid=udid):
                answer = self.ask(udid)
                length, plain = self.decipher(answer)
                self.assertEqual(length, len(answer) - 4, "the length word counts the block only")
                self.assertEqual(struct.unpack_from("<H", plain, 4)[0], len(text) + 2)
                self.assertEqual(self.text(answer), text)

    def test_answer_faults(self):
        for fault in ("empty", "nofield", "two", "zero", "badlen", "short", "close", "silent"):
            with self.subTest(fault=fault):
                self.server.set_fault("SIM0001", fault)
                if fault == "silent":
                    s = socket.create_connection(("127.0.0.1", self.server.port), timeout=5)
                    self.addCleanup(s.close)
                    s.sendall(self.request("SIM0001"))
                    self.assertTrue(recv_nothing(s))
                    continue
                answer = self.ask("SIM0001")
                if fault == "close":
                    self.assertEqual(answer, b"")
                elif fault == "zero":
                    self.assertEqual(struct.unpack_from("<I", answer)[0], 0)
                elif fault == "short":
                    self.assertLess(len(answer) - 4, struct.unpack_from("<I", answer)[0])
                elif fault == "badlen":
                    _, plain = self.decipher(answer)
                    self.assertGreater(struct.unpack_from("<H", plain, 4)[0] - 2, len(plain) - 8)
                else:
                    expected = {"empty": "", "nofield": "SIM0001",
                                "two": "SIM0001:127.0.0.1:28622|ZZ99:127.0.0.9:28622"}[fault]
                    self.assertEqual(self.text(answer), expected)

    def test_bad_requests_are_refused(self):
        cases = [
            ("wrong key", lambda: self.request("SIM0001", key_ok=False)),
            ("length word too small", lambda: struct.pack("<I", 8) + bytes(8)),
            ("length word too large", lambda: struct.pack("<I", 1000) + bytes(996)),
            ("text length field wrong",
             lambda: struct.pack("<I", 19) + self.rc4(struct.pack("<HHHH", 3, 0, 5, 1) + b"SIM0001")),
        ]
        for what, make in cases:
            with self.subTest(what):
                self.server.events.clear()
                s = socket.create_connection(("127.0.0.1", self.server.port), timeout=5)
                self.addCleanup(s.close)
                s.sendall(make())
                self.assertTrue(closed_by_peer(s))
                self.assertTrue(self.server.events.snapshot()[0]["error"])


class DdnsTest(unittest.TestCase):
    def setUp(self):
        self.server = cloud.DdnsServer({"door": "127.0.0.1:5000"}).start()
        self.addCleanup(self.server.stop)

    def get(self, path):
        c = http.client.HTTPConnection("127.0.0.1", self.server.port, timeout=5)
        self.addCleanup(c.close)
        c.request("GET", path)
        r = c.getresponse()
        return r.status, r.read()

    def test_answers(self):
        cases = [
            (None, "door", 200, b"127.0.0.1:5000\r\n\r\n"),
            (None, "nobody", 200, b""),
            ("empty", "door", 200, b""),
            ("error", "door", 500, b""),
            ("port0", "door", 200, b"127.0.0.1:0\r\n\r\n"),
            ("nocolon", "door", 200, b"127.0.0.1\r\n\r\n"),
            ("threeparts", "door", 200, b"127.0.0.1:5000:1\r\n\r\n"),
        ]
        for fault, name, status, prefix in cases:
            with self.subTest(fault=fault, name=name):
                self.server.set_fault(fault)
                got_status, body = self.get("/phonelogin.aspx?name=" + name)
                self.assertEqual(got_status, status)
                self.assertTrue(body.startswith(prefix) and (prefix or body == b""), body)

    def test_closed_connection_and_wrong_path(self):
        self.server.set_fault("close")
        self.assertRaises((http.client.RemoteDisconnected, ConnectionError), self.get, "/phonelogin.aspx?name=door")
        self.server.set_fault(None)
        self.assertEqual(self.get("/other.aspx?name=door")[0], 404)


class LoopbackTest(unittest.TestCase):
    def test_every_peer_binds_loopback_only(self):
        dev = StubTcpDevice()
        self.addCleanup(dev.close)
        c = cloud.CloudServer([cloud.Endpoint("SIM0001", tcp_port=dev.port, sct_port=dev.port)],
                              {"paths": {"SIM0001": "punch"}}).start()
        self.addCleanup(c.stop)
        c.relay_port("SIM0001"), c.distribution_port("SIM0001"), c.nat_port("SIM0001")
        lookup = cloud.LookupServer("k", {}).start()
        self.addCleanup(lookup.stop)
        ddns = cloud.DdnsServer({}).start()
        self.addCleanup(ddns.stop)
        socks = c.sockets() + [lookup.sock, ddns.sock]
        self.assertEqual(len(socks), 9)
        for s in socks:
            self.assertEqual(s.getsockname()[0], "127.0.0.1")
        for host in ("0.0.0.0", "192.168.1.10", "::1", "localhost", ""):
            with self.subTest(host=host):
                self.assertRaises(ValueError, cloud.CloudServer, [], {}, host)


if __name__ == "__main__":
    unittest.main()
