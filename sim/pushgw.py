#!/usr/bin/env python3
"""The simulated push gateway: stands in for the phone platform's push service on the loopback.

Line protocol over TCP (UTF-8, one message a line):
    app -> gateway:  "HELLO <64 hex digits or ->"   the token this installation had, if any
    gateway -> app:  "TOKEN <64 hex digits>"        this installation's device token
                     "PUSH <JSON dictionary>"       one push: {"aps": {"alert": ..., "remark": ...}}

deliver(token_text, payload) sends a push to the app holding that token ("token text": the
token's bytes as 8 blank-separated groups of 8 lower-case hexadecimal digits); a push for a
token that is not connected is kept in `undelivered` (the platform would launch the app with it).
Every event is logged in `events` in arrival order.
"""

import json
import os
import socket
import threading

MAX_LINE = 4096


def token_text(hex_digits):
    return " ".join(hex_digits[i:i + 8] for i in range(0, 64, 8))


class PushGateway:
    def __init__(self, host="127.0.0.1", port=0):
        if host != "127.0.0.1":
            raise ValueError("the push gateway binds the loopback only")
        self._sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self._sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self._sock.bind((host, port))
        self._sock.listen(8)
        self.host, self.port = self._sock.getsockname()
        self._lock = threading.Lock()
        self._clients = {}          # token text -> socket
        self.undelivered = []       # (token text, payload)
        self.events = []
        self._stopping = threading.Event()
        self._thread = None

    def start(self):
        self._thread = threading.Thread(target=self._accept, name="pushgw", daemon=True)
        self._thread.start()

    def stop(self):
        self._stopping.set()
        try:
            self._sock.close()
        except OSError:
            pass
        with self._lock:
            for c in self._clients.values():
                try:
                    c.close()
                except OSError:
                    pass
            self._clients.clear()

    def connected_tokens(self):
        with self._lock:
            return list(self._clients)

    def deliver(self, token, payload):
        line = ("PUSH " + json.dumps(payload, ensure_ascii=False) + "\n").encode("utf-8")
        with self._lock:
            conn = self._clients.get(token)
            self.events.append({"event": "push", "connected": conn is not None,
                                "remark": payload.get("aps", {}).get("remark", "")})
            if conn is None:
                self.undelivered.append((token, payload))
                return False
            try:
                conn.sendall(line)
                return True
            except OSError:
                self._clients.pop(token, None)
                self.undelivered.append((token, payload))
                return False

    def _accept(self):
        while not self._stopping.is_set():
            try:
                conn, _ = self._sock.accept()
            except OSError:
                return
            threading.Thread(target=self._serve, args=(conn,), daemon=True).start()

    def _serve(self, conn):
        token = None
        buf = b""
        try:
            while not self._stopping.is_set():
                data = conn.recv(1024)
                if not data:
                    break
                buf += data
                if len(buf) > MAX_LINE:
                    break
                while b"\n" in buf:
                    line, buf = buf.split(b"\n", 1)
                    parts = line.decode("utf-8", "replace").strip().split(" ")
                    if parts[0] != "HELLO" or len(parts) != 2:
                        continue
                    known = parts[1]
                    if len(known) == 64 and all(c in "0123456789abcdef" for c in known):
                        hex_digits = known
                    else:
                        hex_digits = os.urandom(32).hex()
                    token = token_text(hex_digits)
                    with self._lock:
                        self._clients[token] = conn
                        self.events.append({"event": "hello", "known": hex_digits == known})
                    conn.sendall(("TOKEN " + hex_digits + "\n").encode("ascii"))
        except OSError:
            pass
        finally:
            with self._lock:
                if token and self._clients.get(token) is conn:
                    del self._clients[token]
            try:
                conn.close()
            except OSError:
                pass
