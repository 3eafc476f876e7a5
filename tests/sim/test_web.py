"""The simulated account web service and push-registration service, driven with HTTP requests
built here by hand and ciphered with an independent RC4."""

import base64
import http.client
import json
import os
import tempfile
import unittest
import urllib.parse

from simtest import independent_arc4

import rc4
import web

ACCOUNT_KEY = "BlueRiverStone"
PUSH_KEY = "lensgroup2718"
ACCESS_KEY = "AR0b1c2d3e4f5a6"
TOKEN = "5a3c9e10 7b2d4f68 0c1e3a5b 7d9f2b4d 6e8a0c2e 4a6c8e0b 2d4f6a8c 1e3b5d7f"

DEVICES = [
    {"udid": "SIM0001", "name": "Front door", "user": "admin", "password": "door-pw", "channels": 1, "tcp_port": 5050},
    {"udid": "SIM0002", "name": "Warehouse", "user": "admin", "password": "nvr-pw", "channels": 4},
    {"udid": "SIM0003", "name": "Garage", "user": "guest", "password": "", "channels": 1},
]
CONFIG = {
    "accounts": [
        {"name": "demoviewer", "password": "demo-pass", "ud": 1001, "email": "demo@example.test", "nick": "Demo",
         "own": [{"udid": "SIM0001", "id": 11, "shared_with": ["annfriend1"]}, {"udid": "SIM0002", "id": 12},
                 {"ip": "SIM0001", "id": 13, "name": "Door by IP"}],
         "public": [{"udid": "SIM0003", "id": 21}], "friends": ["annfriend1"]},
        {"name": "annfriend1", "password": "ann-pass", "ud": 1002, "nick": "Ann"},
        {"name": "bobfriend2", "password": "bob-pass", "ud": 1003, "nick": "Bob"},
    ],
}


class WebCase(unittest.TestCase):
    def setUp(self):
        self.arc4 = independent_arc4()
        fd, self.logpath = tempfile.mkstemp(suffix=".jsonl")
        os.close(fd)
        self.addCleanup(os.unlink, self.logpath)
        self.server = web.WebServer(json.loads(json.dumps(CONFIG)), DEVICES, {"SIM0001": ("127.0.0.1", 5050)},
                                    account_key=ACCOUNT_KEY, push_key=PUSH_KEY, alarm_access_key=ACCESS_KEY,
                                    log_path=self.logpath).start()
        self.addCleanup(self.server.stop)

    # Independent cipher: pycryptodome's RC4, then Base64.
    def enc(self, value, key=ACCOUNT_KEY):
        return base64.b64encode(self.arc4.new(key.encode()).encrypt(value.encode())).decode() if value else ""

    def dec(self, text, key=ACCOUNT_KEY):
        return self.arc4.new(key.encode()).decrypt(base64.b64decode(text)).decode() if text else ""

    def http(self, method, path, body=None):
        c = http.client.HTTPConnection("127.0.0.1", self.server.port, timeout=5)
        self.addCleanup(c.close)
        c.request(method, path, body=body)
        r = c.getresponse()
        return r.status, r.read()

    def post(self, script, pairs, plain=()):
        """Posts a JSON object written out by hand, keys in the order given."""
        body = "{" + ",".join('"%s":"%s"' % (k, v if k in plain else self.enc(v)) for k, v in pairs) + "}"
        status, data = self.http("POST", "/account/" + script, body.encode())
        self.assertEqual(status, 200)
        return {k: self.dec(v) for k, v in json.loads(data).items()}

    def sign(self, ui="demoviewer", up="demo-pass", flag="1", token=TOKEN):
        return self.post("sign.php", [("ui", ui), ("up", up), ("token", token), ("plang", "1"), ("ptype", "1"),
                                      ("flag", flag), ("shareid", "")], plain=("shareid",))


class CipherTest(WebCase):
    def test_field_cipher_matches_an_independent_rc4(self):
        for value in ("", "a", "ab", "abc", "demo-pass", "Türkçe 登录", "x" * 2000):
            with self.subTest(value=value[:12]):
                self.assertEqual(rc4.field_encode(value, ACCOUNT_KEY), self.enc(value))
                self.assertEqual(rc4.field_decode(self.enc(value), ACCOUNT_KEY), value)
        self.assertEqual(len(rc4.field_encode("a", ACCOUNT_KEY)), 4)
        self.assertTrue(rc4.field_encode("a", ACCOUNT_KEY).endswith("=="))
        self.assertEqual(rc4.rc4(b"devlook-3fa9c07d1e2b45", bytes(300)),
                         self.arc4.new(b"devlook-3fa9c07d1e2b45").encrypt(bytes(300)))

    def test_strict_decoding_refuses_bad_fields(self):
        nul = base64.b64encode(self.arc4.new(ACCOUNT_KEY.encode()).encrypt(b"ab\0cd")).decode()
        latin = base64.b64encode(self.arc4.new(ACCOUNT_KEY.encode()).encrypt(b"\xff\xfe")).decode()
        for what, text in (("length 5", "abcde"), ("not Base64", "ab!d"), ("NUL inside", nul), ("not UTF-8", latin)):
            with self.subTest(what):
                self.assertRaises(rc4.CipherError, rc4.field_decode, text, ACCOUNT_KEY)


class SignInTest(WebCase):
    def test_sign_in_reply_lists(self):
        reply = self.sign()
        self.assertEqual(list(reply), ["re", "ud", "dlist", "plist", "slist", "flist"])
        self.assertEqual(reply["re"], "1")
        self.assertEqual(reply["ud"], "1001")
        self.assertEqual(reply["dlist"].split(";"), [
            "11|SIM0001|Front door|admin|door-pw|1|1002",
            "12|SIM0002|Warehouse|admin|nvr-pw|4",
            "13|127.0.0.1:5050|Door by IP|admin|door-pw|1",
        ])
        self.assertEqual(reply["plist"], "21|SIM0003|Garage|guest||1|")
        self.assertEqual(len(reply["plist"].split("|")), 7)
        self.assertEqual(reply["slist"], "")
        self.assertEqual(reply["flist"], "1002|annfriend1|Ann")
        self.assertIs(self.server.session, self.server.account("demoviewer"))

    def test_sign_in_outcomes(self):
        cases = [
            ("wrong password", dict(up="nope"), "2"),
            ("unknown account", dict(ui="nobody0000"), "2"),
            ("bad token", dict(token="<5a3c9e10>"), "3"),
            ("bad flag", dict(flag="7"), "3"),
            ("silent refresh", dict(flag="2"), "1"),
        ]
        for what, kw, re_code in cases:
            with self.subTest(what):
                self.assertEqual(self.sign(**kw)["re"], re_code)

    def test_strict_request_checks(self):
        good = [("ui", "demoviewer"), ("up", "demo-pass"), ("token", TOKEN), ("plang", "1"), ("ptype", "1"),
                ("flag", "1")]
        bodies = {
            "keys out of order": "{" + ",".join('"%s":"%s"' % (k, self.enc(v)) for k, v in
                                                 [good[1], good[0]] + good[2:]) + ',"shareid":""}',
            "missing key": "{" + ",".join('"%s":"%s"' % (k, self.enc(v)) for k, v in good) + "}",
            "value not ciphered": "{" + ",".join('"%s":"%s"' % (k, v) for k, v in good) + ',"shareid":""}',
            "shareid ciphered": "{" + ",".join('"%s":"%s"' % (k, self.enc(v)) for k, v in good)
                                + ',"shareid":"%s"}' % self.enc("x"),
            "number value": '{"ui":1}',
            "not JSON": "ui=demoviewer",
        }
        for what, body in bodies.items():
            with self.subTest(what):
                status, data = self.http("POST", "/account/sign.php", body.encode())
                self.assertEqual(self.dec(json.loads(data)["re"]), "3")
                self.assertTrue(self.server.requests("sign.php")[-1]["error"])

    def test_fault_queue_answers_in_order(self):
        self.server.push_fault("sign.php", 4)
        self.server.push_fault("sign.php", -1)
        self.assertEqual([self.sign()["re"] for _ in range(3)], ["4", "-1", "1"])

    def test_reply_faults(self):
        cases = {"notjson": b"<html>", "array": b"[", "empty": b"{}", "badre": b'{"re":"abcde"}', "nore": b'{"ok":'}
        for fault, prefix in cases.items():
            with self.subTest(fault):
                self.server.push_fault("quit.php", fault)
                status, data = self.http("POST", "/account/quit.php", ('{"ud":"%s"}' % self.enc("1001")).encode())
                self.assertTrue(data.startswith(prefix), data)
        self.server.push_fault("quit.php", "silent")
        c = http.client.HTTPConnection("127.0.0.1", self.server.port, timeout=0.5)
        self.addCleanup(c.close)
        c.request("POST", "/account/quit.php", ('{"ud":"%s"}' % self.enc("1001")).encode())
        self.assertRaises(TimeoutError, c.getresponse)
        self.server.push_fault("quit.php", "close")
        self.assertRaises((http.client.RemoteDisconnected, ConnectionError), self.http, "POST", "/account/quit.php",
                          ('{"ud":"%s"}' % self.enc("1001")).encode())

    def test_request_log_in_memory_and_file(self):
        self.sign()
        entry = self.server.requests("sign.php")[-1]
        self.assertEqual(entry["fields"]["ui"], "demoviewer")
        self.assertEqual(entry["fields"]["up"], "demo-pass")
        self.assertEqual(entry["re"], 1)
        with open(self.logpath, encoding="utf-8") as f:
            lines = [json.loads(line) for line in f]
        self.assertEqual(lines[-1]["script"], "sign.php")
        self.assertEqual(lines[-1]["fields"]["ui"], "demoviewer")
        self.assertEqual(lines[-1]["fields"]["up"], "***", "passwords stay out of the file")
        self.assertEqual(lines[-1]["fields"]["token"], "***")
        self.http("GET", "/push/pd.php?c=" + urllib.parse.quote(
            self.enc("%s|SIM0001|Front door|%s|1|1|1|Tesma.pem" % (ACCESS_KEY, TOKEN), PUSH_KEY), safe=""))
        self.assertEqual(self.server.requests("pd.php")[-1]["fields"][:2], [ACCESS_KEY, "SIM0001"])
        with open(self.logpath, encoding="utf-8") as f:
            text = f.read()
        self.assertNotIn(TOKEN, text)
        self.assertNotIn(ACCESS_KEY, text)
        self.assertNotIn("demo-pass", text)

    def test_methods_and_paths(self):
        self.assertEqual(self.http("GET", "/account/sign.php")[0], 405)
        self.assertEqual(self.http("POST", "/account/nosuch.php", b"{}")[0], 404)
        self.assertEqual(self.http("GET", "/elsewhere")[0], 404)
        self.assertEqual(self.http("GET", "/account/geturl.php?url=abc+/=")[0], 200)
        self.assertEqual(self.http("GET", "/store-legacy")[0], 200)


    def test_share_page_reads_the_link(self):
        import urllib.parse as up
        link = "wxsamblor0001://shareinfo/12/SIM0001/Front%20door/admin/p%2Fw/0"
        # Links whose cipher text holds "+", "/" or "=".
        for extra in ("", "x", "xy", "?>?>?>"):
            ciphered = self.enc(link + extra)
            with self.subTest(ciphered=ciphered):
                self.assertEqual(self.http("GET", "/share/geturl.php?url=" + up.quote(ciphered, safe=""))[0], 200)
                self.assertEqual(self.server.requests("geturl.php")[-1].get("link"), link + extra)
        plus = next(self.enc(link + str(i)) for i in range(200) if "+" in self.enc(link + str(i)))
        for query, why in (("url=" + plus, "unescaped plus"), ("x=1", "other key"), ("url=a&url=b", "two values"),
                           ("url=" + up.quote(self.enc("hello"), safe=""), "not a share link")):
            with self.subTest(why=why):
                self.assertEqual(self.http("GET", "/share/geturl.php?" + query)[0], 200)
                self.assertIn("error", self.server.requests("geturl.php")[-1])


class AccountScriptsTest(WebCase):
    def test_password_reminder(self):
        cases = [("demoviewer", "demo@example.test", "1"), ("demoviewer", "other@example.test", "5"),
                 ("nobody0000", "demo@example.test", "4"), ("demoviewer", "no-at-sign", "2")]
        for ui, email, re_code in cases:
            with self.subTest(ui=ui, email=email):
                self.assertEqual(self.post("getpwd.php", [("ui", ui), ("email", email)])["re"], re_code)

    def test_device_add_edit_delete(self):
        def dlist():
            return self.sign()["dlist"].split(";")
        add = lambda dev, name="New cam": self.post("devadd.php", [("ud", "1001"), ("dev", dev), ("dname", name),
                                                                    ("duser", "admin"), ("dpwd", "pw"), ("dchanums", "0")])
        self.assertEqual(add("NOPE0001")["re"], "4")
        self.assertEqual(add("SIM0001")["re"], "2")
        reply = add("SIM0003")
        self.assertEqual(reply["re"], "1")
        did = reply["devid"]
        self.assertIn("%s|SIM0003|New cam|admin|pw|0" % did, dlist())
        ip = self.post("devadd_ip.php", [("ud", "1001"), ("devip", "127.0.0.1"), ("devport", "6001"), ("dname", "IP cam"),
                                          ("duser", "u"), ("dpwd", "p"), ("dchanums", "4")])
        self.assertEqual(ip["re"], "1")
        self.assertIn("%s|127.0.0.1:6001|IP cam|u|p|4" % ip["devid"], dlist())
        edit = self.post("devedit.php", [("ud", "1001"), ("did", did), ("dname", "Renamed"), ("duser", "admin"),
                                         ("dpwd", "pw2"), ("dchanums", "1")])
        self.assertEqual(edit["re"], "1")
        self.assertIn("%s|SIM0003|Renamed|admin|pw2|1" % did, dlist())
        edit_ip = self.post("devedit_ip.php", [("ud", "1001"), ("did", ip["devid"]), ("devip", "127.0.0.1"),
                                               ("devport", "6002"), ("dname", "IP cam"), ("duser", "u"), ("dpwd", "p"),
                                               ("dchanums", "4")])
        self.assertEqual(edit_ip["re"], "1")
        self.assertIn("%s|127.0.0.1:6002|IP cam|u|p|4" % ip["devid"], dlist())
        delete = lambda d: self.post("devdel.php", [("ud", "1001"), ("dlist", d), ("dtype", "1")])["re"]
        self.assertEqual(delete(did), "1")
        self.assertEqual(delete(did), "4")
        self.assertFalse(any(r.startswith(did + "|") for r in dlist()))

    def test_device_script_refusals(self):
        base = [("ud", "1001"), ("did", "11"), ("dname", "Door"), ("duser", "admin"), ("dpwd", "x"), ("dchanums", "1")]
        cases = [
            ("edit of an unknown device", "devedit.php", [("did", "999")], "4"),
            ("edit_ip of a cloud-id device", "devedit_ip.php", None, "4"),
            ("unknown account", "devedit.php", [("ud", "4242")], "3"),
            ("odd channel count", "devedit.php", [("dchanums", "3")], "3"),
            ("separator in the name", "devedit.php", [("dname", "a|b")], "3"),
        ]
        for what, script, change, re_code in cases:
            with self.subTest(what):
                if script == "devedit_ip.php":
                    pairs = base[:2] + [("devip", "127.0.0.1"), ("devport", "80")] + base[2:]
                else:
                    pairs = [(k, dict(change).get(k, v)) for k, v in base]
                self.assertEqual(self.post(script, pairs)["re"], re_code)
        bad_ip = [("ud", "1001"), ("devip", "not-an-ip"), ("devport", "80"), ("dname", "X"), ("duser", "u"),
                  ("dpwd", "p"), ("dchanums", "1")]
        self.assertEqual(self.post("devadd_ip.php", bad_ip)["re"], "3")
        bad_port = [(k, "70000" if k == "devport" else v) for k, v in bad_ip if k != "devip"]
        bad_port.insert(1, ("devip", "127.0.0.1"))
        self.assertEqual(self.post("devadd_ip.php", bad_port)["re"], "3")

    def test_registration(self):
        reg = lambda up, email: self.post("reg.php", [("up", up), ("email", email), ("token", TOKEN), ("plang", "2"),
                                                       ("ptype", "2")])["re"]
        self.assertEqual(reg("newpass1", "new@example.test"), "1")
        self.assertEqual(reg("newpass1", "new@example.test"), "4")
        self.assertEqual(reg("abc", "other@example.test"), "2")
        self.assertEqual(reg("newpass1", "not-an-address"), "2")
        self.assertEqual(self.sign(ui="new@example.test", up="newpass1")["re"], "1")

    def test_share_with_friends(self):
        share = lambda did, slist: self.post("share.php", [("ud", "1001"), ("id", did), ("slist", slist)])["re"]
        self.assertEqual(share("99", "1002"), "2")
        self.assertEqual(share("12", "1003"), "4", "not a friend")
        self.assertEqual(share("11", "1002"), "5", "already shared")
        self.assertEqual(share("12", "1002"), "1")
        self.assertIn("12|SIM0002|Warehouse|admin|nvr-pw|4|1002", self.sign()["dlist"].split(";"))

    def test_share_requests_are_checked(self):
        share = lambda did, slist: self.post("share.php", [("ud", "1001"), ("id", did), ("slist", slist)])["re"]
        for did, slist, why in (("12", "", "empty list"), ("12", "1002;1002", "a friend twice"),
                                ("12", "1002;", "trailing separator"), ("12", ";1002", "leading separator"),
                                ("12", "1002,1003", "comma-joined"), ("12", "0", "not a user number"),
                                ("12", "-1002", "negative"), ("012", "1002", "padded device id"),
                                ("12", " 1002", "space")):
            with self.subTest(why=why):
                self.assertEqual(share(did, slist), "3")
                self.assertIn("error", self.server.requests("share.php")[-1])
        # None of them shared anything.
        self.assertEqual(share("12", "1002"), "1")

    def test_friend_answers_and_logout(self):
        self.sign()
        answer = lambda script, ud, ui: self.post(script, [("ud", ud), ("ui", ui)])["re"]
        self.assertEqual(answer("frirefuse.php", "1003", "bobfriend2"), "1")
        self.assertEqual(answer("friadd.php", "1003", "wrongname0"), "4")
        self.assertEqual(answer("friadd.php", "1003", "bobfriend2"), "1")
        self.assertEqual(answer("friadd.php", "1003", "bobfriend2"), "5")
        self.assertEqual(self.sign()["flist"], "1002|annfriend1|Ann;1003|bobfriend2|Bob")
        self.assertEqual(self.post("cancel.php", [("token", TOKEN)])["re"], "1")
        self.assertEqual(self.post("geturl.php", [("url", "samblor://shareinfo?x=1")])["re"], "1")
        self.assertEqual(self.server.shared_links, ["samblor://shareinfo?x=1"])
        self.assertEqual(self.post("quit.php", [("ud", "4242")])["re"], "3")
        self.assertEqual(self.post("quit.php", [("ud", "1001")])["re"], "1")
        self.assertIsNone(self.server.session)

    def test_signed_in_session_from_the_configuration(self):
        cfg = json.loads(json.dumps(CONFIG))
        cfg["signed_in"] = "demoviewer"
        server = web.WebServer(cfg, DEVICES, {}, account_key=ACCOUNT_KEY, push_key=PUSH_KEY,
                               alarm_access_key=ACCESS_KEY).start()
        self.addCleanup(server.stop)
        self.assertEqual(server.session.name, "demoviewer")
        cfg["signed_in"] = "nobody"
        with self.assertRaises(ValueError):
            web.WebServer(cfg, DEVICES, {}, account_key=ACCOUNT_KEY, push_key=PUSH_KEY,
                          alarm_access_key=ACCESS_KEY)


class PushTest(WebCase):
    def push(self, script, record):
        # The Base64 text goes into the address as it is, "+", "/" and "=" included; the alarm
        # record percent-encoded.
        sealed = self.enc(record, PUSH_KEY)
        if script == "pd.php":
            sealed = urllib.parse.quote(sealed, safe="")
        status, body = self.http("GET", "/push/%s?c=%s" % (script, sealed))
        self.assertEqual(status, 200)
        first, _, rest = body.decode().partition("\r\n")
        return self.dec(rest, PUSH_KEY)

    def test_register_and_unregister(self):
        self.assertEqual(self.push("pi.php", "%s|1|2|Tesma.pem" % TOKEN), "result=1")
        self.assertEqual(self.server.push_tokens, {TOKEN: 2})
        self.assertEqual(self.push("pa.php", "%s|1|Tesma.pem" % TOKEN), "result=1")
        self.assertEqual(self.server.push_tokens, {})
        self.assertEqual(self.push("pi.php", "%s|1|Tesma.pem" % TOKEN), "result=-")
        self.assertIn("register record", self.server.requests("pi.php")[-1]["error"])

    def test_alarm_arming(self):
        arm = "%s|SIM0001|Front door|%s|1|1|1|Tesma.pem" % (ACCESS_KEY, TOKEN)
        disarm = "%s|SIM0001|%s|0|Tesma.pem" % (ACCESS_KEY, TOKEN)
        cases = [
            ("arm", arm, "result=1"),
            ("disarm", disarm, "result=4"),
            ("unknown device", arm.replace("SIM0001", "NOPE0001"), "result=3"),
            ("wrong access key", arm.replace(ACCESS_KEY, "AR0000000000000"), "result=-"),
            ("disarm with the name", "%s|SIM0001|Front door|%s|0|Tesma.pem" % (ACCESS_KEY, TOKEN), "result=-"),
        ]
        for what, record, expected in cases:
            with self.subTest(what):
                self.assertEqual(self.push("pd.php", record), expected)
        self.assertEqual(self.server.alarms, {})

    def test_alarm_reply_faults(self):
        arm = "%s|SIM0001|Front door|%s|1|1|1|Tesma.pem" % (ACCESS_KEY, TOKEN)
        self.server.push_fault("pd.php", "5")
        self.assertEqual(self.push("pd.php", arm), "result=5")
        self.server.push_fault("pd.php", "noresult")
        self.assertEqual(self.push("pd.php", arm), "noresult")
        self.server.push_fault("pd.php", "nocrlf")
        status, body = self.http("GET", "/push/pd.php?c=" + urllib.parse.quote(self.enc(arm, PUSH_KEY), safe=""))
        self.assertEqual(self.dec(body.decode(), PUSH_KEY), "result=1")

    def test_alarm_record_must_be_percent_encoded(self):
        arm = "%s|SIM0001|Front door|%s|1|1|1|Tesma.pem" % (ACCESS_KEY, TOKEN)
        sealed = self.enc(arm, PUSH_KEY)
        self.assertTrue(any(c in sealed for c in "+/="))
        status, body = self.http("GET", "/push/pd.php?c=" + sealed)
        self.assertEqual(self.dec(body.decode().partition("\r\n")[2], PUSH_KEY), "result=-")
        self.assertIn("percent-encoded", self.server.requests("pd.php")[-1]["error"])
        self.assertEqual(self.server.alarms, {})
        self.assertEqual(self.push("pd.php", arm), "result=1")
        self.assertEqual(self.server.alarms, {"SIM0001": TOKEN})

    def test_add_reply_without_device_id(self):
        self.server.push_fault("devadd.php", "nodevid")
        reply = self.post("devadd.php", [("ud", "1001"), ("dev", "SIM0003"), ("dname", "New cam"), ("duser", "admin"),
                                         ("dpwd", "pw"), ("dchanums", "0")])
        self.assertEqual(reply, {"re": "1"})

    def test_record_with_plus_signs_raw_or_percent_escaped(self):
        # A token whose cipher text holds "+" and "/", which URL decoding could change.
        for i in range(1000):
            token = TOKEN[:-8] + "%08x" % i
            sealed = self.enc("%s|1|1|Tesma.pem" % token, PUSH_KEY)
            if "+" in sealed and "/" in sealed:
                break
        for query in (sealed, urllib.parse.quote(sealed, safe="")):
            with self.subTest(query=query):
                self.server.push_tokens.clear()
                status, body = self.http("GET", "/push/pi.php?c=" + query)
                self.assertEqual(self.dec(body.decode().partition("\r\n")[2], PUSH_KEY), "result=1")
                self.assertEqual(self.server.push_tokens, {token: 1})

    def test_escaped_or_extra_query_is_refused(self):
        for query in ("c=%2B%2F", "c=" + self.enc("x", PUSH_KEY) + "&d=1", "d=1"):
            with self.subTest(query=query):
                status, body = self.http("GET", "/push/pi.php?" + query)
                self.assertEqual(self.dec(body.decode().partition("\r\n")[2], PUSH_KEY), "result=-")


class LoopbackTest(unittest.TestCase):
    def test_binds_loopback_only(self):
        server = web.WebServer({}, account_key=ACCOUNT_KEY, push_key=PUSH_KEY)
        self.addCleanup(server.stop)
        self.assertEqual(server.sock.getsockname()[0], "127.0.0.1")
        self.assertRaises(ValueError, web.WebServer, {}, host="0.0.0.0", account_key=ACCOUNT_KEY, push_key=PUSH_KEY)


if __name__ == "__main__":
    unittest.main()
