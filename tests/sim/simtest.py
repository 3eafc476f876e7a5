"""Small pieces shared by the simulated-peer tests: stand-in devices and an independent RC4."""

import importlib
import os
import socket
import sys
import threading

SIM_DIR = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "sim"))
if SIM_DIR not in sys.path:
    sys.path.insert(0, SIM_DIR)


def independent_arc4():
    """pycryptodome's ARC4, an RC4 written by others, to check ours against.

    Debian ships it as "Cryptodome"; an interpreter outside the system one is pointed at the
    system's package folder.
    """
    for name in ("Crypto.Cipher.ARC4", "Cryptodome.Cipher.ARC4"):
        try:
            return importlib.import_module(name)
        except ImportError:
            pass
    system = "/usr/lib/python3/dist-packages"
    if os.path.isdir(system) and system not in sys.path:
        sys.path.append(system)
    return importlib.import_module("Cryptodome.Cipher.ARC4")


def recv_exact(sock, n, timeout=5.0):
    sock.settimeout(timeout)
    data = b""
    while len(data) < n:
        chunk = sock.recv(n - len(data))
        if not chunk:
            break
        data += chunk
    return data


def closed_by_peer(sock, timeout=5.0):
    """True when the peer ends the connection (a clean end or a reset) before sending anything."""
    try:
        return recv_exact(sock, 1, timeout) == b""
    except ConnectionResetError:
        return True


def recv_nothing(sock, wait=0.4):
    """True when nothing arrives within `wait` seconds and the connection stays open."""
    sock.settimeout(wait)
    try:
        sock.recv(1)
    except socket.timeout:
        return True
    return False


class StubTcpDevice:
    """A TCP stand-in for a device: records what it receives; echoes it back with a prefix,
    or, when `stream` is given, sends `stream` once it has received `expect` bytes."""

    def __init__(self, stream=None, expect=0):
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(8)
        self.port = self.sock.getsockname()[1]
        self.stream = stream
        self.expect = expect
        self.received = []
        self.connections = 0
        self.lock = threading.Lock()
        self.got = threading.Event()
        self._conns = []
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while True:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            with self.lock:
                self.connections += 1
                self._conns.append(conn)
            threading.Thread(target=self._serve, args=(conn,), daemon=True).start()

    def _serve(self, conn):
        buf = b""
        sent = False
        try:
            while True:
                data = conn.recv(65536)
                if not data:
                    break
                buf += data
                with self.lock:
                    self.received.append(data)
                if self.stream is None:
                    conn.sendall(b"echo:" + data)
                elif not sent and len(buf) >= self.expect:
                    self.got.set()
                    conn.sendall(self.stream)
                    sent = True
        except OSError:
            pass

    def data(self):
        with self.lock:
            return b"".join(self.received)

    def close(self):
        self.sock.close()
        with self.lock:
            for c in self._conns:
                try:
                    c.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass
                c.close()


class StubUdpDevice:
    """A UDP stand-in for a device's SCT port: answers every datagram with b"ack:" + datagram."""

    def __init__(self):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind(("127.0.0.1", 0))
        self.port = self.sock.getsockname()[1]
        self.received = []
        threading.Thread(target=self._loop, daemon=True).start()

    def _loop(self):
        while True:
            try:
                data, addr = self.sock.recvfrom(65536)
            except OSError:
                return
            self.received.append((data, addr))
            self.sock.sendto(b"ack:" + data, addr)

    def close(self):
        self.sock.close()
