"""Simulated cloud platform for the app's end-to-end tests and the demo.

Services (each bound to a loopback address only; every port may be 0 for an ephemeral one):
  * CloudServer: the cloud server on TCP (28622 by default): answers open-connection requests
    (0xA017, also the status queries of the pooled links), failed-UPnP (0xA019) and failed-UDT
    relay requests (0xA013) with 0xA002 in the path mode configured per device:
      direct        mode 0, the device's own TCP port
      relay         mode 1, a relay port of this server that splices to the device's TCP port
      sct           mode 2, the device's SCT (UDP) port
      punch         mode 2, an SCT port that never answers, so the phone falls back to hole
                    punching through the cloud UDP server (below)
      distribution  mode 3, a distribution port: after the 0x0103 request the server logs in to
                    the device itself and streams what the device sends in 4-byte chunk headers
      offline       a non-zero query result
      unknown       a connect mode this version of the app does not know (4)
    plus the cloud UDP server (28678 by default): the address exchange 0x2010/0x2011 and the
    punch relay 0x3001/0x3002, with a small NAT stand-in per device that sends the device's
    punch (0x1008) and then carries SCT datagrams between phone and device.
  * LookupServer: the device-server look-up (TCP 48500 by default), RC4 request and answer.
  * DdnsServer: one dynamic-DNS web service ("phonelogin.aspx?name=").

Faults are settable per device from the configuration and at run time (set_path/set_fault).
Every request is recorded in an EventLog that tests read.
"""

import http.server
import ipaddress
import itertools
import json
import select
import socket
import struct
import sys
import threading
import time
import urllib.parse

from rc4 import rc4

CLOUD_PORT = 28622
CLOUD_UDP_PORT = 28678
LOOKUP_PORT = 48500

OPEN_REQ = 0xA017
UPNP_REQ = 0xA019
UDT_REQ = 0xA013
DIST_REQ = 0x0103
OPEN_ANS = 0xA002
OPEN_ANS_EX = 0xA01E
STATUS_ANS = 0xA006
TADDR_REQ = 0x2010
TADDR_ANS = 0x2011
PUNCH_RELAY_REQ = 0x3001
PUNCH_RELAY_ACK = 0x3002
PUNCH = 0x1008

# Body size of every request the cloud server accepts; the declared length must match.
REQUEST_BODY = {OPEN_REQ: 32, UPNP_REQ: 36, UDT_REQ: 36}

CONNECT_MODES = {"direct": 0, "relay": 1, "sct": 2, "punch": 2, "distribution": 3}
PATH_NAMES = set(CONNECT_MODES) | {"offline", "unknown"}
HOLE_KINDS = {"inner", "inner_port0", "punch", "reverse", "fail", "noack", "silent", "wrong"}
ANSWER_FAULTS = {"short", "malformed", "badaddr", "silent", "close", "split", "status_first",
                 "extended_first"}
LOOKUP_FAULTS = {"silent", "close", "short", "zero", "empty", "badlen", "nofield", "two"}
DDNS_FAULTS = {"empty", "error", "close", "silent", "port0", "nocolon", "threeparts"}

LOOPBACK = ipaddress.ip_network("127.0.0.0/8")


def log(fmt, *args):
    sys.stderr.write("sim: " + (fmt % args if args else fmt) + "\n")
    sys.stderr.flush()


def require_loopback(host):
    """Refuses any address outside 127.0.0.0/8: the simulated peers never leave loopback."""
    try:
        ok = ipaddress.ip_address(host) in LOOPBACK
    except ValueError:
        ok = False
    if not ok:
        raise ValueError("simulated peers bind loopback addresses only, not %r" % (host,))
    return host


# ---------------------------------------------------------------------------------------------
# Record fields

def id_field(udid):
    raw = udid.encode("ascii", "replace")[:32]
    return raw.ljust(32, b"\0")


def text_field(text, width):
    """A NUL-terminated text in a fixed field (cut so the terminator always fits)."""
    raw = text.encode("ascii", "replace")[:width - 1]
    return raw.ljust(width, b"\0")


def read_text(field):
    return field.split(b"\0", 1)[0].decode("ascii", "replace")


def strict_id(field):
    """The device id of a 32-byte field, or None when it is not ASCII text padded with NULs."""
    text, _, pad = field.partition(b"\0")
    if pad.strip(b"\0") or not text:
        return None
    try:
        return text.decode("ascii")
    except UnicodeDecodeError:
        return None


def open_answer(result, mode, udid, address, conn_id, port):
    body = struct.pack("<ii", result, mode) + id_field(udid) + text_field(address, 32)
    body += struct.pack("<IHH", conn_id & 0xFFFFFFFF, port & 0xFFFF, 0)
    assert len(body) == 80
    return struct.pack("<HH", OPEN_ANS, 80) + body


def open_answer_ex(result, mode, udid, address, conn_id, port):
    body = struct.pack("<ii", result, mode) + id_field(udid) + text_field(address, 32)
    body += struct.pack("<IHH", conn_id & 0xFFFFFFFF, port & 0xFFFF, port & 0xFFFF)
    body += text_field(address, 68)
    assert len(body) == 148
    return struct.pack("<HH", OPEN_ANS_EX, 148) + body


def status_answer(udid, online):
    return struct.pack("<HH", STATUS_ANS, 36) + id_field(udid) + struct.pack("<B3x", 1 if online else 0)


def punch_packet(udid):
    return struct.pack("<HH", PUNCH, 32) + id_field(udid)


def is_punch(data):
    return len(data) == 36 and data[:4] == struct.pack("<HH", PUNCH, 32)


def owsp_login_ex(user, password, channel, device_id=0, mode=1, kind=2, sequence=0):
    """The extended OWSP login the distribution server sends to a device on the phone's behalf."""
    value = bytearray(68)
    value[1:33] = user.encode("utf-8")[:32].ljust(32, b"\0")
    value[33:49] = password.encode("utf-8")[:16].ljust(16, b"\0")
    struct.pack_into("<II", value, 49, device_id & 0xFFFFFFFF, 2)
    struct.pack_into("<I", value, 60, (1 << channel) if 0 <= channel < 32 else 0)
    value[64] = mode & 0xFF
    value[65] = kind & 0xFF
    tlvs = struct.pack("<HHHH", 40, 4, 5, 0) + struct.pack("<HH", 41, 68) + bytes(value)
    return struct.pack(">I", 4 + len(tlvs)) + struct.pack("<I", sequence) + tlvs


def recv_exact(sock, n):
    data = b""
    while len(data) < n:
        chunk = sock.recv(n - len(data))
        if not chunk:
            return None
        data += chunk
    return data


def reset_close(sock):
    """Closes with a TCP reset, so the peer sees an error rather than a clean end."""
    try:
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    except OSError:
        pass
    try:
        sock.close()
    except OSError:
        pass


# ---------------------------------------------------------------------------------------------
# Infrastructure

_FILE_LOCK = threading.Lock()


class EventLog:
    """Thread-safe record of what the peers received and did, for tests to read and wait on;
    also appended as JSON lines to `path` when one is set."""

    def __init__(self, path=None):
        self._events = []
        self._cond = threading.Condition()
        self.path = path

    def add(self, **event):
        event.setdefault("time", time.monotonic())
        with self._cond:
            self._events.append(event)
            self._cond.notify_all()
        if self.path:
            line = json.dumps(event, default=str, ensure_ascii=False)
            with _FILE_LOCK, open(self.path, "a", encoding="utf-8") as f:
                f.write(line + "\n")
        return event

    def snapshot(self, **match):
        with self._cond:
            return [e for e in self._events if all(e.get(k) == v for k, v in match.items())]

    def wait_for(self, predicate, timeout=5.0):
        """The first event for which predicate holds, waiting up to timeout seconds, or None."""
        deadline = time.monotonic() + timeout
        with self._cond:
            while True:
                for e in self._events:
                    if predicate(e):
                        return e
                left = deadline - time.monotonic()
                if left <= 0:
                    return None
                self._cond.wait(left)

    def clear(self):
        with self._cond:
            self._events.clear()


class _Listener:
    """A TCP listener that runs a handler per connection on its own thread and can stop them all."""

    def __init__(self, host, port, handler, name):
        self.host = require_loopback(host)
        self.name = name
        self._handler = handler
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind((host, port))
        self.sock.listen(64)
        self.sock.settimeout(0.2)
        self.port = self.sock.getsockname()[1]
        self._socks = set()
        self._threads = []
        self._lock = threading.Lock()
        self._stopped = threading.Event()
        self._thread = None

    def start(self):
        self._thread = threading.Thread(target=self._accept_loop, name=self.name, daemon=True)
        self._thread.start()
        return self

    def track(self, sock):
        with self._lock:
            if self._stopped.is_set():
                raise OSError("stopped")
            self._socks.add(sock)

    def untrack(self, sock):
        with self._lock:
            self._socks.discard(sock)

    @property
    def stopped(self):
        return self._stopped.is_set()

    def _accept_loop(self):
        while not self._stopped.is_set():
            try:
                conn, addr = self.sock.accept()
            except socket.timeout:
                continue
            except OSError:
                break
            conn.settimeout(None)
            try:
                self.track(conn)
            except OSError:
                conn.close()
                break
            t = threading.Thread(target=self._run, args=(conn, addr), name=self.name + "-conn",
                                 daemon=True)
            with self._lock:
                self._threads = [x for x in self._threads if x.is_alive()]
                self._threads.append(t)
            t.start()

    def _run(self, conn, addr):
        try:
            self._handler(self, conn, addr)
        except OSError:
            pass
        except Exception as exc:  # a handler bug must not take the service down
            log("%s: handler failed: %r", self.name, exc)
        finally:
            self.untrack(conn)
            try:
                conn.close()
            except OSError:
                pass

    def stop(self):
        self._stopped.set()
        try:
            self.sock.close()
        except OSError:
            pass
        with self._lock:
            socks = list(self._socks)
            threads = list(self._threads)
        for s in socks:
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
        if self._thread:
            self._thread.join(2)
        for t in threads:
            t.join(2)


def _splice(listener, a, b, a_to_b=None, b_to_a=None):
    """Copies bytes both ways between a and b until both directions end.

    The optional transforms map each block read; one that raises _Cut ends the splice with a
    reset towards a (the phone's side), so the phone sees a failed connection, not a clean end.
    """
    cut = threading.Event()

    def pump(src, dst, transform):
        try:
            while True:
                data = src.recv(65536)
                if not data:
                    break
                if transform:
                    data = transform(data)
                if data:
                    dst.sendall(data)
        except _Cut:
            cut.set()
        except OSError:
            pass
        if cut.is_set():
            # Wake the other direction without sending anything to either peer.
            for s in (a, b):
                try:
                    s.shutdown(socket.SHUT_RD)
                except OSError:
                    pass
        else:
            try:
                dst.shutdown(socket.SHUT_WR)
            except OSError:
                pass

    t = threading.Thread(target=pump, args=(b, a, b_to_a), daemon=True)
    t.start()
    pump(a, b, a_to_b)
    t.join()
    if cut.is_set():
        reset_close(a)


class _Cut(Exception):
    pass


# ---------------------------------------------------------------------------------------------
# Device endpoints and path configuration

class Endpoint:
    """Where a simulated device listens, and what the cloud needs to know about it."""

    def __init__(self, udid, host="127.0.0.1", tcp_port=0, sct_port=0, user="admin", password="",
                 channels=1):
        self.udid = udid
        self.host = host
        self.tcp_port = tcp_port
        self.sct_port = sct_port
        self.user = user
        self.password = password
        self.channels = channels

    @classmethod
    def from_config(cls, entry, sim=None):
        return cls(entry["udid"], getattr(sim, "host", "127.0.0.1") if sim else "127.0.0.1",
                   getattr(sim, "tcp_port", entry.get("tcp_port", 0)),
                   getattr(sim, "sct_port", entry.get("sct_port", 0)),
                   entry.get("user", "admin"), entry.get("password", ""),
                   int(entry.get("channels", 1)))


def normalise_path(route):
    """A path given as a mode name or as an object, with every option filled in."""
    if isinstance(route, str):
        route = {"mode": route}
    route = dict(route)
    mode = route.setdefault("mode", "direct")
    if mode not in PATH_NAMES:
        raise ValueError("unknown path mode %r" % (mode,))
    route.setdefault("hole", "punch" if mode == "punch" else "inner")
    if route["hole"] not in HOLE_KINDS:
        raise ValueError("unknown hole-punching kind %r" % (route["hole"],))
    route.setdefault("upnp", "relay")   # answer to a failed-UPnP request
    route.setdefault("udt", "relay")    # answer to a failed-UDT request
    for key in ("upnp", "udt"):
        if route[key] not in PATH_NAMES:
            raise ValueError("unknown %s answer %r" % (key, route[key]))
    route.setdefault("result", 1)       # query result of an offline answer
    route.setdefault("unknown_mode", 4)
    route.setdefault("tcp", "ok")       # "dead": the direct answer names a refusing port
    route.setdefault("fault", None)
    route.setdefault("fault_count", None)
    # Requests the fault applies to: "open" (0xA017), "upnp" (0xA019), "udt" (0xA013).
    on = route.get("fault_on", ["open", "upnp", "udt"])
    names = {"open": OPEN_REQ, "upnp": UPNP_REQ, "udt": UDT_REQ}
    on = [names.get(n, n) for n in on]
    if any(n not in names.values() for n in on):
        raise ValueError("fault_on names unknown requests: %r" % (route.get("fault_on"),))
    route["fault_on"] = on
    if route["fault"] is not None and route["fault"] not in ANSWER_FAULTS:
        raise ValueError("unknown cloud answer fault %r" % (route["fault"],))
    route.setdefault("relay_drop_after", None)
    route.setdefault("chunk", 1000)     # largest distribution chunk body
    route.setdefault("channel", 0)      # channel the distribution server logs in to
    return route


# ---------------------------------------------------------------------------------------------
# Cloud server (TCP) and cloud UDP server

class _NatProxy:
    """Stands for the device's address translation: one UDP port that sends the device's punch
    and then carries datagrams between the phone and the device's SCT port."""

    def __init__(self, host, endpoint, events):
        self.endpoint = endpoint
        self.events = events
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind((require_loopback(host), 0))
        self.host, self.port = self.sock.getsockname()
        self._up = None
        self._phone = None
        self._lock = threading.Lock()
        self._stopped = threading.Event()
        self.punches_received = 0
        self._thread = threading.Thread(target=self._loop, name="nat-" + endpoint.udid, daemon=True)
        self._thread.start()

    def punch_to(self, phone):
        up = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        up.bind((self.host, 0))
        up.connect((self.endpoint.host, self.endpoint.sct_port))
        with self._lock:
            old, self._up, self._phone = self._up, up, phone
        if old:
            old.close()
        self.sock.sendto(punch_packet(self.endpoint.udid), phone)
        self.events.add(service="udp", action="punch", udid=self.endpoint.udid, peer=phone)

    def _loop(self):
        while not self._stopped.is_set():
            with self._lock:
                up, phone = self._up, self._phone
            socks = [self.sock] + ([up] if up else [])
            try:
                ready, _, _ = select.select(socks, [], [], 0.2)
            except (OSError, ValueError):
                continue
            for s in ready:
                try:
                    data, addr = s.recvfrom(65536)
                except OSError:
                    continue
                with self._lock:
                    up, phone = self._up, self._phone
                try:
                    if s is self.sock:
                        if is_punch(data):
                            self.punches_received += 1
                        elif phone is not None and addr == phone and up is not None:
                            up.send(data)
                        # anything else comes from an endpoint the translation never saw: dropped
                    elif phone is not None and s is up:
                        self.sock.sendto(data, phone)
                except OSError:
                    pass  # a peer that went away; datagrams are simply lost, as across a network

    def stop(self):
        self._stopped.set()
        self._thread.join(2)
        with self._lock:
            if self._up:
                self._up.close()
        self.sock.close()


class CloudServer:
    """Cloud server on TCP plus the cloud UDP server, for the devices given as endpoints."""

    def __init__(self, endpoints=(), config=None, host="127.0.0.1", tcp_port=0, udp_port=0):
        config = dict(config or {})
        self.host = require_loopback(host)
        self.events = EventLog()
        self._lock = threading.Lock()
        self._endpoints = {e.udid: e for e in endpoints}
        self._paths = {}
        for udid, route in (config.get("paths") or {}).items():
            self._paths[udid] = normalise_path(route)
        self._fault_left = {}
        self.silent = bool(config.get("silent", False))
        # The external address the UDP server reports for the phone when the device is "behind
        # another translation"; never sent to, only compared by the phone with the device's.
        self.phone_alias = config.get("phone_external", "127.0.0.254")
        self._conn_ids = itertools.count(int(config.get("first_connection_id", 1)))
        self._relays = {}
        self._dists = {}
        self._nats = {}
        self._hole_runs = {}
        self._tcp = _Listener(host, tcp_port, self._serve_cloud, "cloud-tcp")
        self.tcp_port = self._tcp.port
        self._udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        # An SCT port that never answers (mode "punch") and a TCP port that refuses (tcp "dead").
        self._silent_udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self._refusing_tcp = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        try:
            self._udp.bind((host, udp_port))
            self._silent_udp.bind((host, 0))
            self._refusing_tcp.bind((host, 0))
        except OSError:
            for s in (self._tcp.sock, self._udp, self._silent_udp, self._refusing_tcp):
                s.close()
            raise
        self._udp.settimeout(0.2)
        self.udp_port = self._udp.getsockname()[1]
        self._stopped = threading.Event()
        self._udp_thread = None

    # -- configuration -----------------------------------------------------------------------

    def set_endpoint(self, endpoint):
        with self._lock:
            self._endpoints[endpoint.udid] = endpoint

    def set_path(self, udid, route):
        route = normalise_path(route)
        with self._lock:
            self._paths[udid] = route
            self._fault_left.pop(udid, None)

    def path(self, udid):
        with self._lock:
            return self._paths.get(udid) or normalise_path("direct")

    def set_fault(self, udid, fault, count=None):
        route = dict(self.path(udid))
        route["fault"], route["fault_count"] = fault, count
        self.set_path(udid, route)

    def forget_hole_runs(self):
        """Starts the count of punching runs per device afresh (the "reverse" kind uses it)."""
        with self._lock:
            self._hole_runs.clear()

    def sockets(self):
        """Every socket this server has bound (tests check that all are on loopback)."""
        with self._lock:
            extra = [r._listener.sock for r in self._relays.values()]
            extra += [d._listener.sock for d in self._dists.values()]
            extra += [n.sock for n in self._nats.values()]
        return [self._tcp.sock, self._udp, self._silent_udp, self._refusing_tcp] + extra

    # -- life cycle --------------------------------------------------------------------------

    def start(self):
        self._tcp.start()
        self._udp_thread = threading.Thread(target=self._udp_loop, name="cloud-udp", daemon=True)
        self._udp_thread.start()
        return self

    def stop(self):
        self._stopped.set()
        self._tcp.stop()
        if self._udp_thread:
            self._udp_thread.join(2)
        with self._lock:
            services = list(self._relays.values()) + list(self._dists.values()) + list(self._nats.values())
        for s in services:
            s.stop()
        for s in (self._udp, self._silent_udp, self._refusing_tcp):
            s.close()

    # -- TCP ---------------------------------------------------------------------------------

    def _serve_cloud(self, listener, conn, addr):
        buf = b""
        while True:
            data = conn.recv(4096)
            if not data:
                return
            buf += data
            while len(buf) >= 4:
                mtype, length = struct.unpack_from("<HH", buf)
                size = REQUEST_BODY.get(mtype)
                if size is None or length != size:
                    self.events.add(service="cloud", error="bad request header type=0x%04x length=%d"
                                    % (mtype, length), peer=addr)
                    return
                if len(buf) < 4 + size:
                    break
                msg, buf = buf[:4 + size], buf[4 + size:]
                udid = strict_id(msg[4:36])
                if udid is None:
                    self.events.add(service="cloud", error="bad device id field", request=mtype, peer=addr)
                    return
                if size == 36 and struct.unpack_from("<I", msg, 36)[0] != 0:
                    self.events.add(service="cloud", error="reserved word not 0", request=mtype,
                                    udid=udid, peer=addr)
                    return
                if not self._answer(conn, mtype, udid, addr):
                    return

    def _take_fault(self, udid, route):
        fault = route["fault"]
        if fault is None:
            return None
        with self._lock:
            left = self._fault_left.get(udid, route["fault_count"])
            if left is not None:
                if left <= 0:
                    return None
                self._fault_left[udid] = left - 1
        return fault

    def _answer(self, conn, mtype, udid, addr):
        """Answers one request; False ends the connection."""
        route = self.path(udid)
        known = udid in self._endpoints
        name = {OPEN_REQ: route["mode"], UPNP_REQ: route["upnp"], UDT_REQ: route["udt"]}[mtype]
        if not known:
            name = "unregistered"
        if self.silent:
            fault = "silent"
        elif known and mtype in route["fault_on"]:
            fault = self._take_fault(udid, route)
        else:
            fault = None
        self.events.add(service="cloud", request=mtype, udid=udid, peer=addr, answer=name, fault=fault)
        if self.silent:
            return True
        answer = self._build_answer(udid, name, route)
        if fault == "silent":
            return True
        if fault == "close":
            return False
        if fault == "short":
            conn.sendall(answer[:40])
        elif fault == "malformed":
            conn.sendall(struct.pack("<HH", 0x5555, 80) + answer[4:])
        elif fault == "badaddr":
            conn.sendall(answer[:44] + b"9" * 32 + answer[76:])
        elif fault == "split":
            conn.sendall(answer[:30])
            time.sleep(0.05)
            conn.sendall(answer[30:])
        elif fault == "status_first":
            conn.sendall(status_answer(udid, name != "offline") + answer)
        elif fault == "extended_first":
            result, mode = struct.unpack_from("<ii", answer, 4)
            port = struct.unpack_from("<H", answer, 80)[0]
            conn.sendall(open_answer_ex(result, mode, udid, read_text(answer[44:76]), 0, port) + answer)
        else:
            conn.sendall(answer)
        return True

    def _build_answer(self, udid, name, route):
        conn_id = next(self._conn_ids)
        if name == "unregistered":
            return open_answer(2, 0, udid, "", conn_id, 0)
        if name == "offline":
            return open_answer(int(route["result"]), 0, udid, "", conn_id, 0)
        if name == "unknown":
            return open_answer(0, int(route["unknown_mode"]), udid, "", conn_id, 0)
        ep = self._endpoints[udid]
        mode = CONNECT_MODES[name]
        if name == "direct":
            port = self._refusing_tcp.getsockname()[1] if route["tcp"] == "dead" else ep.tcp_port
            return open_answer(0, mode, udid, ep.host, conn_id, port)
        if name == "relay":
            return open_answer(0, mode, udid, self.host, conn_id, self._relay(udid).port)
        if name == "sct":
            return open_answer(0, mode, udid, ep.host, conn_id, ep.sct_port)
        if name == "punch":
            return open_answer(0, mode, udid, self.host, conn_id, self._silent_udp.getsockname()[1])
        return open_answer(0, mode, udid, self.host, conn_id, self._distribution(udid).port)

    def _relay(self, udid):
        with self._lock:
            relay = self._relays.get(udid)
            if relay is None:
                relay = self._relays[udid] = _Relay(self, udid)
            return relay

    def _distribution(self, udid):
        with self._lock:
            dist = self._dists.get(udid)
            if dist is None:
                dist = self._dists[udid] = _Distribution(self, udid)
            return dist

    def _nat(self, udid):
        with self._lock:
            nat = self._nats.get(udid)
            if nat is None:
                nat = self._nats[udid] = _NatProxy(self.host, self._endpoints[udid], self.events)
            return nat

    def relay_port(self, udid):
        return self._relay(udid).port

    def distribution_port(self, udid):
        return self._distribution(udid).port

    def nat_port(self, udid):
        return self._nat(udid).port

    # -- UDP ---------------------------------------------------------------------------------

    def _udp_loop(self):
        while not self._stopped.is_set():
            try:
                data, addr = self._udp.recvfrom(2048)
            except socket.timeout:
                continue
            except OSError:
                break
            try:
                self._udp_datagram(data, addr)
            except OSError as exc:
                log("cloud-udp: %r", exc)

    def _udp_datagram(self, data, addr):
        if len(data) < 4:
            self.events.add(service="udp", error="datagram of %d bytes" % len(data), peer=addr)
            return
        mtype, length = struct.unpack_from("<HH", data)
        if mtype == TADDR_REQ:
            self._address_exchange(data, length, addr)
        elif mtype == PUNCH_RELAY_REQ:
            self._punch_relay(data, length, addr)
        elif mtype == PUNCH:
            self.events.add(service="udp", request=PUNCH, peer=addr)
        else:
            self.events.add(service="udp", error="unknown type 0x%04x" % mtype, peer=addr)

    def _address_exchange(self, data, length, addr):
        if len(data) != 36 or length != 32:
            self.events.add(service="udp", request=TADDR_REQ, error="bad size %d/%d" % (len(data), length),
                            peer=addr)
            return
        udid = strict_id(data[4:36])
        ep = self._endpoints.get(udid)
        route = self.path(udid) if udid else None
        answered = not (ep is None or self.silent or route["hole"] == "silent")
        self.events.add(service="udp", request=TADDR_REQ, udid=udid, peer=addr,
                        hole=route["hole"] if ep else None, answered=answered)
        if not answered:
            return
        if route["hole"] == "wrong":
            self._udp.sendto(struct.pack("<HH", PUNCH_RELAY_ACK, 0), addr)
            return
        if route["hole"] in ("inner", "inner_port0"):
            own, peer_ext, peer_ext_port = addr[0], addr[0], ep.sct_port
        else:
            nat = self._nat(udid)
            own, peer_ext, peer_ext_port = self.phone_alias, nat.host, nat.port
        inner_port = 0 if route["hole"] == "inner_port0" else ep.sct_port
        body = id_field(udid) + text_field(own, 16) + text_field(peer_ext, 16) + text_field(ep.host, 16)
        body += struct.pack("<HHHH", addr[1], peer_ext_port, inner_port, 0)
        assert len(body) == 88
        self._udp.sendto(struct.pack("<HH", TADDR_ANS, 88) + body, addr)

    def _punch_relay(self, data, length, addr):
        if len(data) != 76 or length != 72:
            self.events.add(service="udp", request=PUNCH_RELAY_REQ,
                            error="bad size %d/%d" % (len(data), length), peer=addr)
            return
        udid = strict_id(data[4:36])
        ep = self._endpoints.get(udid)
        if ep is None or self.silent:
            self.events.add(service="udp", request=PUNCH_RELAY_REQ, udid=udid, peer=addr, answered=False)
            return
        route = self.path(udid)
        zero = struct.unpack_from("<I", data, 36)[0]
        dest, src = read_text(data[40:56]), read_text(data[56:72])
        dest_port, src_port = struct.unpack_from("<HH", data, 72)
        nat = self._nat(udid)
        problems = []
        if zero != 0:
            problems.append("word at 36 is %d" % zero)
        if (dest, dest_port) != (nat.host, nat.port):
            problems.append("destination %s:%d is not the device's %s:%d" % (dest, dest_port, nat.host, nat.port))
        if (src, src_port) != (self.phone_alias, addr[1]):
            problems.append("source %s:%d is not the phone's %s:%d" % (src, src_port, self.phone_alias, addr[1]))
        if problems:
            self.events.add(service="udp", request=PUNCH_RELAY_REQ, udid=udid, peer=addr, answered=False,
                            error="; ".join(problems))
            return
        if route["hole"] == "noack":
            self.events.add(service="udp", request=PUNCH_RELAY_REQ, udid=udid, peer=addr, answered=False)
            return
        with self._lock:
            runs = self._hole_runs.setdefault(udid, [])
            if addr not in runs:
                runs.append(addr)
            run = runs.index(addr) + 1
        punch = route["hole"] == "punch" or (route["hole"] == "reverse" and run % 2 == 0)
        self.events.add(service="udp", request=PUNCH_RELAY_REQ, udid=udid, peer=addr, answered=True,
                        run=run, punch=punch)
        self._udp.sendto(struct.pack("<HH", PUNCH_RELAY_ACK, 0), addr)
        if punch:
            # The device's punch follows the acknowledgement, as it would across the internet.
            timer = threading.Timer(0.05, self._punch_later, args=(nat, addr))
            timer.daemon = True
            timer.start()

    def _punch_later(self, nat, addr):
        if not self._stopped.is_set():
            try:
                nat.punch_to(addr)
            except OSError as exc:
                log("cloud-udp: punch failed: %r", exc)


class _Relay:
    """Relay port for one device: each phone connection is spliced to the device's TCP port."""

    def __init__(self, server, udid):
        self.server = server
        self.udid = udid
        self._listener = _Listener(server.host, 0, self._serve, "relay-" + udid).start()
        self.port = self._listener.port

    def _serve(self, listener, conn, addr):
        ep = self.server._endpoints[self.udid]
        route = self.server.path(self.udid)
        self.server.events.add(service="relay", udid=self.udid, peer=addr)
        try:
            up = socket.create_connection((ep.host, ep.tcp_port), timeout=5)
        except OSError as exc:
            self.server.events.add(service="relay", udid=self.udid, peer=addr, error="device unreachable: %s" % exc)
            reset_close(conn)
            return
        up.settimeout(None)
        listener.track(up)
        drop_after = route["relay_drop_after"]
        sent = [0]

        def to_phone(data):
            if drop_after is not None:
                room = drop_after - sent[0]
                if room <= 0:
                    raise _Cut()
                data = data[:room]
                sent[0] += len(data)
                if sent[0] >= drop_after:
                    conn.sendall(data)
                    raise _Cut()
            return data

        try:
            _splice(listener, conn, up, None, to_phone)
        finally:
            listener.untrack(up)
            up.close()

    def stop(self):
        self._listener.stop()


class _Distribution:
    """Distribution port for one device: after the phone's 0x0103 request the server logs in to
    the device itself and forwards the device's bytes in chunks with a 4-byte header (u16 chunk
    counter, not read by the phone; u16 little-endian body length)."""

    def __init__(self, server, udid):
        self.server = server
        self.udid = udid
        self._listener = _Listener(server.host, 0, self._serve, "dist-" + udid).start()
        self.port = self._listener.port

    def _serve(self, listener, conn, addr):
        events = self.server.events
        conn.settimeout(15)
        try:
            request = recv_exact(conn, 36)
        except socket.timeout:
            request = None
        conn.settimeout(None)
        if request is None:
            events.add(service="distribution", udid=self.udid, peer=addr, error="no request")
            return
        mtype, length = struct.unpack_from("<HH", request)
        udid = strict_id(request[4:36])
        if mtype != DIST_REQ or length != 32 or udid != self.udid:
            events.add(service="distribution", udid=self.udid, peer=addr,
                       error="bad request type=0x%04x length=%d id=%r" % (mtype, length, udid))
            return
        events.add(service="distribution", request=DIST_REQ, udid=udid, peer=addr)
        ep = self.server._endpoints[self.udid]
        route = self.server.path(self.udid)
        try:
            up = socket.create_connection((ep.host, ep.tcp_port), timeout=5)
        except OSError as exc:
            events.add(service="distribution", udid=udid, peer=addr, error="device unreachable: %s" % exc)
            reset_close(conn)
            return
        up.settimeout(None)
        listener.track(up)
        chunk = max(1, min(65535, int(route["chunk"])))
        counter = itertools.count(1)

        def wrap(data):
            out = bytearray()
            for i in range(0, len(data), chunk):
                body = data[i:i + chunk]
                out += struct.pack("<HH", next(counter) & 0xFFFF, len(body)) + body
            return bytes(out)

        try:
            up.sendall(owsp_login_ex(ep.user, ep.password, int(route["channel"])))
            _splice(listener, conn, up, None, wrap)
        finally:
            listener.untrack(up)
            up.close()

    def stop(self):
        self._listener.stop()


# ---------------------------------------------------------------------------------------------
# Device-server look-up

class LookupServer:
    """The device-server look-up: which cloud server handles a device (RC4 request and answer).

    `servers` maps a device id to the cloud server address text to answer ("host" or
    "host:port"); `faults` maps a device id (or "*") to one of LOOKUP_FAULTS.
    """

    def __init__(self, key, servers, host="127.0.0.1", port=0, faults=None, cloud_port=CLOUD_PORT):
        if not key:
            raise ValueError("look-up key missing")
        self.key = key.encode("utf-8")
        self.host = require_loopback(host)
        self.cloud_port = cloud_port
        self.events = EventLog()
        self._lock = threading.Lock()
        self._servers = dict(servers)
        self._faults = {}
        for udid, fault in (faults or {}).items():
            self.set_fault(udid, fault)
        self._listener = _Listener(host, port, self._serve, "lookup")
        self.port = self._listener.port
        self.sock = self._listener.sock

    def set_fault(self, udid, fault):
        if fault is not None and fault not in LOOKUP_FAULTS:
            raise ValueError("unknown look-up fault %r" % (fault,))
        with self._lock:
            self._faults[udid] = fault

    def set_server(self, udid, address):
        with self._lock:
            self._servers[udid] = address

    def start(self):
        self._listener.start()
        return self

    def stop(self):
        self._listener.stop()

    def _record(self, udid):
        with self._lock:
            address = self._servers.get(udid)
        if address is None:
            return None
        if ":" not in address:
            address = "%s:%d" % (address, self.cloud_port)
        return "%s:%s" % (udid, address)

    def answer(self, text):
        block = struct.pack("<HHHH", 4, 0, len(text) + 2, 1) + text
        sealed = rc4(self.key, block)
        return struct.pack("<I", len(sealed)) + sealed

    def _serve(self, listener, conn, addr):
        conn.settimeout(10)
        head = recv_exact(conn, 4)
        if head is None:
            return
        total = struct.unpack("<I", head)[0]
        if not 13 <= total <= 44:
            self.events.add(service="lookup", peer=addr, error="length word %d" % total)
            return
        sealed = recv_exact(conn, total - 4)
        if sealed is None:
            self.events.add(service="lookup", peer=addr, error="request cut short")
            return
        plain = rc4(self.key, sealed)
        kind, zero, text_len, one = struct.unpack_from("<HHHH", plain)
        raw_id = plain[8:]
        udid = None
        if (kind, zero, one) == (3, 0, 1) and text_len == len(raw_id) + 2 and b"\0" not in raw_id:
            try:
                udid = raw_id.decode("ascii")
            except UnicodeDecodeError:
                pass
        if udid is None:
            self.events.add(service="lookup", peer=addr,
                            error="bad block %d/%d/%d/%d id=%r" % (kind, zero, text_len, one, raw_id))
            return
        with self._lock:
            fault = self._faults.get(udid, self._faults.get("*"))
        record = self._record(udid)
        self.events.add(service="lookup", udid=udid, peer=addr, fault=fault, record=record)
        text = (record or "").encode("ascii")
        if fault == "silent":
            conn.settimeout(None)
            while conn.recv(1024):
                pass
            return
        if fault == "close":
            return
        if fault == "empty":
            text = b""
        elif fault == "nofield":
            text = udid.encode("ascii")
        elif fault == "two" and record:
            text += b"|ZZ99:127.0.0.9:28622"
        out = self.answer(text)
        if fault == "zero":
            out = struct.pack("<I", 0) + out[4:]
        elif fault == "badlen":
            block = struct.pack("<HHHH", 4, 0, len(text) + 200, 1) + text
            sealed = rc4(self.key, block)
            out = struct.pack("<I", len(sealed)) + sealed
        elif fault == "short":
            out = out[:4 + (len(out) - 4) // 2]
        conn.sendall(out)


# ---------------------------------------------------------------------------------------------
# Dynamic DNS

class DdnsServer:
    """One dynamic-DNS web service: GET /phonelogin.aspx?name=NAME answers "address:port".

    `names` maps a dynamic-DNS name to "address:port" text. `fault` (one of DDNS_FAULTS)
    applies to every answer of this service.
    """

    def __init__(self, names, host="127.0.0.1", port=0, fault=None):
        self.host = require_loopback(host)
        self.events = EventLog()
        self._lock = threading.Lock()
        self._names = dict(names)
        self._stop = threading.Event()
        self.set_fault(fault)
        service = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, fmt, *args):
                pass

            def do_GET(self):
                service._get(self)

        self._httpd = http.server.ThreadingHTTPServer((host, port), Handler)
        self._httpd.daemon_threads = True
        self.port = self._httpd.server_address[1]
        self.sock = self._httpd.socket
        self.base = "http://%s:%d" % (host, self.port)
        self._thread = None

    def set_fault(self, fault):
        if fault is not None and fault not in DDNS_FAULTS:
            raise ValueError("unknown dynamic-DNS fault %r" % (fault,))
        with self._lock:
            self.fault = fault

    def set_name(self, name, address):
        with self._lock:
            self._names[name] = address

    def start(self):
        self._thread = threading.Thread(target=self._httpd.serve_forever, kwargs={"poll_interval": 0.2},
                                        name="ddns", daemon=True)
        self._thread.start()
        return self

    def stop(self):
        self._stop.set()
        if self._thread:
            self._httpd.shutdown()
            self._thread.join(2)
        self._httpd.server_close()

    def _get(self, req):
        path, _, query = req.path.partition("?")
        with self._lock:
            fault = self.fault
        name = query[len("name="):] if query.startswith("name=") else None
        if name is not None:
            name = urllib.parse.unquote(name)
        if path != "/phonelogin.aspx" or name is None:
            self.events.add(service="ddns", path=req.path, error="not a look-up")
            self._reply(req, 404, b"")
            return
        with self._lock:
            address = self._names.get(name)
        self.events.add(service="ddns", name=name, fault=fault, address=address)
        if fault == "close":
            req.close_connection = True
            req.connection.shutdown(socket.SHUT_RDWR)
            return
        if fault == "silent":
            self._stop.wait(30)
            req.close_connection = True
            return
        if fault == "error":
            self._reply(req, 500, b"")
            return
        if fault == "empty" or address is None:
            self._reply(req, 200, b"")
            return
        host, _, port = address.rpartition(":")
        text = {"port0": "%s:0" % host, "nocolon": host, "threeparts": "%s:%s:1" % (host, port)}.get(fault, address)
        self._reply(req, 200, text.encode("ascii") + b"\r\n\r\n<html>dynamic DNS</html>")

    @staticmethod
    def _reply(req, status, body):
        req.send_response(status)
        req.send_header("Content-Type", "text/plain")
        req.send_header("Content-Length", str(len(body)))
        req.end_headers()
        req.wfile.write(body)
