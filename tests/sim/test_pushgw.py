"""The simulated push gateway: tokens, delivery by token, pushes kept for apps not connected, and
the account service feeding it."""

import http.client
import json
import socket
import unittest

import simtest  # noqa: F401  (puts sim/ on the path)
import pushgw
import web


def lines(sock, count, timeout=5.0):
    sock.settimeout(timeout)
    buf = b""
    while buf.count(b"\n") < count:
        chunk = sock.recv(4096)
        if not chunk:
            break
        buf += chunk
    return buf.decode("utf-8").splitlines()


class GatewayTest(unittest.TestCase):
    def setUp(self):
        self.gw = pushgw.PushGateway("127.0.0.1", 0)
        self.gw.start()

    def tearDown(self):
        self.gw.stop()

    def connect(self, known="-"):
        s = socket.create_connection(("127.0.0.1", self.gw.port))
        s.sendall(("HELLO %s\n" % known).encode())
        token_line = lines(s, 1)[0]
        self.assertTrue(token_line.startswith("TOKEN "))
        return s, token_line[6:]

    def test_token_kept_and_pushes_by_token(self):
        s, hex_digits = self.connect()
        self.assertEqual(len(hex_digits), 64)
        s.close()
        s2, again = self.connect(hex_digits)
        self.assertEqual(again, hex_digits)
        text = pushgw.token_text(hex_digits)
        self.assertEqual(len(text), 71)
        for _ in range(50):
            if text in self.gw.connected_tokens():
                break
            import time
            time.sleep(0.05)
        self.assertTrue(self.gw.deliver(text, {"aps": {"alert": "a", "remark": "mtype=friadd"}}))
        got = lines(s2, 1)[0]
        self.assertTrue(got.startswith("PUSH "))
        self.assertEqual(json.loads(got[5:])["aps"]["remark"], "mtype=friadd")
        s2.close()

    def test_push_for_an_absent_app_is_kept(self):
        token = pushgw.token_text("ab" * 32)
        self.assertFalse(self.gw.deliver(token, {"aps": {"alert": "x", "remark": "mtype=sign"}}))
        self.assertEqual(self.gw.undelivered[0][0], token)

    def test_loopback_only(self):
        with self.assertRaises(ValueError):
            pushgw.PushGateway("0.0.0.0", 0)


class FeedTest(unittest.TestCase):
    def setUp(self):
        cfg = {"accounts": [{"name": "kq7mrx2wtp", "password": "pw", "ud": 2001}]}
        self.web = web.WebServer(cfg, account_key="BlueRiverStone", push_key="lensgroup2718")
        self.web.start()
        self.gw = pushgw.PushGateway("127.0.0.1", 0)
        self.gw.start()
        self.web.gateway = self.gw

    def tearDown(self):
        self.web.stop()
        self.gw.stop()

    def send(self, body):
        host, port = "127.0.0.1", int(self.web.base.rsplit(":", 1)[1])
        c = http.client.HTTPConnection(host, port, timeout=5)
        c.request("POST", "/push/send", body=json.dumps(body).encode(), headers={"Content-Type": "application/json"})
        r = c.getresponse()
        return r.status, r.read()

    def test_send_reaches_only_registered_signed_in_tokens(self):
        token = pushgw.token_text("cd" * 32)
        status, body = self.send({"account": "kq7mrx2wtp", "alert": "hi", "remark": "mtype=friadd"})
        self.assertEqual((status, json.loads(body)["delivered"]), (200, 0))
        self.web.account_tokens["kq7mrx2wtp"] = {token}
        self.web.push_tokens[token] = 2
        self.send({"account": "kq7mrx2wtp", "alert": "hi", "remark": "mtype=friadd"})
        self.assertEqual(self.gw.undelivered[-1][0], token)
        status, _ = self.send({"account": 3})
        self.assertEqual(status, 400)


if __name__ == "__main__":
    unittest.main()
