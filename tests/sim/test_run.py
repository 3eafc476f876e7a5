"""sim/run.py: every peer from one configuration, the settings file it writes, and clean stops."""

import base64
import copy
import http.client
import json
import os
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import unittest
import urllib.parse

from simtest import SIM_DIR, independent_arc4, recv_exact

import run

ROOT = os.path.dirname(SIM_DIR)
TEMPLATE_PATH = os.path.join(ROOT, "resources", "settings.json")

CONFIG = {
    "devices": [
        {"udid": "RUN0001", "name": "Porch", "kind": "camera", "user": "admin", "password": "porch-1", "channels": 1},
        {"udid": "RUN0002", "name": "Yard", "kind": "dvr", "user": "admin", "password": "yard-2", "channels": 4},
    ],
    "cloud": {"paths": {"RUN0001": "direct", "RUN0002": "relay"}},
    "ddns": {"names": {"porch-ddns": "RUN0001"}},
    "accounts": [
        {"name": "runviewer1", "password": "run-pass1", "ud": 2001, "own": ["RUN0001"], "public": ["RUN0002"],
         "friends": ["runfriend2"]},
        {"name": "runfriend2", "password": "run-pass2", "ud": 2002},
    ],
}


def load_template():
    with open(TEMPLATE_PATH, encoding="utf-8") as f:
        return json.load(f)


class Client:
    """Talks to the peers the way the app would, from a settings dictionary."""

    def __init__(self, settings):
        self.s = settings
        self.arc4 = independent_arc4()

    def enc(self, value):
        return base64.b64encode(self.arc4.new(self.s["accountKey"].encode()).encrypt(value.encode())).decode()

    def dec(self, text):
        return self.arc4.new(self.s["accountKey"].encode()).decrypt(base64.b64decode(text)).decode()

    def sign_in(self, name, password):
        url = urllib.parse.urlsplit(self.s["accountServiceBase"] + "/sign.php")
        token = self.s["placeholderToken"]
        body = '{"ui":"%s","up":"%s","token":"%s","plang":"%s","ptype":"%s","flag":"%s","shareid":""}' % (
            self.enc(name), self.enc(password), self.enc(token), self.enc("1"), self.enc("1"), self.enc("1"))
        c = http.client.HTTPConnection(url.hostname, url.port, timeout=5)
        try:
            c.request("POST", url.path, body=body.encode())
            return {k: self.dec(v) for k, v in json.loads(c.getresponse().read()).items()}
        finally:
            c.close()

    def open_connection(self, udid):
        with socket.create_connection((self.s["primaryCloudHost"], self.s["cloudServerPort"]), timeout=5) as s:
            s.sendall(struct.pack("<HH32s", 0xA017, 32, udid.encode()))
            data = recv_exact(s, 84)
        result, mode = struct.unpack_from("<ii", data, 4)
        return result, mode, data[44:76].split(b"\0")[0].decode(), struct.unpack_from("<H", data, 80)[0]

    def look_up(self, udid):
        key = self.s["lookupKey"].encode()
        block = struct.pack("<HHHH", 3, 0, len(udid) + 2, 1) + udid.encode()
        with socket.create_connection((self.s["lookupHost"], self.s["lookupPort"]), timeout=5) as s:
            s.sendall(struct.pack("<I", 12 + len(udid)) + self.arc4.new(key).encrypt(block))
            length = struct.unpack("<I", recv_exact(s, 4))[0]
            plain = self.arc4.new(key).decrypt(recv_exact(s, length))
        return plain[8:8 + struct.unpack_from("<H", plain, 4)[0] - 2].decode()

    def ddns(self, base, name):
        url = urllib.parse.urlsplit(base)
        c = http.client.HTTPConnection(url.hostname, url.port, timeout=5)
        try:
            c.request("GET", url.path + "/phonelogin.aspx?name=" + name)
            return c.getresponse().read().split(b"\r\n\r\n")[0].decode()
        finally:
            c.close()


class RunProcessTest(unittest.TestCase):
    def start(self, cfg, *extra):
        tmp = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, tmp, True)
        cfg_path = os.path.join(tmp, "config.json")
        with open(cfg_path, "w", encoding="utf-8") as f:
            json.dump(cfg, f)
        self.settings_path = os.path.join(tmp, "settings.json")
        proc = subprocess.Popen([sys.executable, os.path.join(SIM_DIR, "run.py"), "--config", cfg_path,
                                 "--settings-out", self.settings_path] + list(extra),
                                stdout=subprocess.PIPE, text=True)
        self.addCleanup(self.reap, proc)
        lines = []
        for line in proc.stdout:
            lines.append(line.strip())
            if line.strip() == "READY":
                break
        self.assertEqual(lines[-1:], ["READY"], "run.py ended before it was ready")
        with open(self.settings_path, encoding="utf-8") as f:
            settings = json.load(f)
        return proc, lines, settings

    @staticmethod
    def reap(proc):
        if proc.poll() is None:
            proc.kill()
        proc.wait(10)
        proc.stdout.close()

    def test_settings_and_services_match(self):
        events_path = os.path.join(tempfile.mkdtemp(), "events.jsonl")
        self.addCleanup(shutil.rmtree, os.path.dirname(events_path), True)
        proc, lines, settings = self.start(CONFIG, "--ephemeral", "--lifetime", "120", "--event-log", events_path)
        ready = {l.split()[1] + ("" if l.split()[1] != "device" else " " + l.split()[2]): l for l in lines[:-1]}
        template = load_template()
        self.assertEqual(set(template) - set(settings), set(), "every default settings key is written")
        for key, value in settings.items():
            if key.endswith("Host"):
                host = urllib.parse.urlsplit(value).hostname if "://" in value else value
                self.assertEqual(host, "127.0.0.1", key)
            for url in value if isinstance(value, list) else [value]:
                if isinstance(url, str) and url.startswith("http"):
                    self.assertEqual(urllib.parse.urlsplit(url).hostname, "127.0.0.1", key)
        self.assertIn("READY cloud 127.0.0.1:%d" % settings["cloudServerPort"], lines)
        self.assertIn("READY cloud-udp 127.0.0.1:%d" % settings["cloudUdpPort"], lines)
        self.assertIn("READY lookup 127.0.0.1:%d" % settings["lookupPort"], lines)
        self.assertEqual(["READY ddns%d %s" % (i + 1, b) for i, b in enumerate(settings["ddnsServices"])],
                         [l for l in lines if l.startswith("READY ddns")])
        porch_tcp = int(ready["device RUN0001"].split("tcp=")[1].split()[0])

        client = Client(settings)
        reply = client.sign_in("runviewer1", "run-pass1")
        self.assertEqual(reply["re"], "1")
        self.assertEqual([r.split("|")[1] for r in reply["dlist"].split(";")], ["RUN0001"])
        self.assertEqual([r.split("|")[1] for r in reply["plist"].split(";")], ["RUN0002"])
        self.assertEqual(reply["flist"], "2002|runfriend2|runfriend2")
        self.assertEqual(client.open_connection("RUN0001"), (0, 0, "127.0.0.1", porch_tcp))
        self.assertEqual(client.open_connection("RUN0002")[:3], (0, 1, "127.0.0.1"))
        self.assertEqual(client.look_up("RUN0002"), "RUN0002:127.0.0.1:%d" % settings["cloudServerPort"])
        for base in settings["ddnsServices"]:
            self.assertEqual(client.ddns(base, "porch-ddns"), "127.0.0.1:%d" % porch_tcp)

        proc.send_signal(signal.SIGTERM)
        self.assertEqual(proc.wait(20), 0)
        self.assertEqual(proc.stdout.read().split(), ["STOPPED"])
        with open(events_path, encoding="utf-8") as f:
            events = [json.loads(line) for line in f]
        self.assertEqual([(e["service"], e.get("request"), e.get("udid")) for e in events
                          if e["service"] in ("cloud", "lookup")],
                         [("cloud", 0xA017, "RUN0001"), ("cloud", 0xA017, "RUN0002"), ("lookup", None, "RUN0002")])
        self.assertEqual(sum(e["service"] == "ddns" for e in events), len(settings["ddnsServices"]))
        self.assertRaises(ConnectionRefusedError, socket.create_connection,
                          ("127.0.0.1", settings["cloudServerPort"]), 2)

    def test_lifetime_ends_the_run_cleanly(self):
        proc, _, _ = self.start({"accounts": []}, "--ephemeral", "--lifetime", "0.5")
        self.assertEqual(proc.wait(20), 0)

    def test_sigint_stops_too(self):
        proc, _, _ = self.start({}, "--ephemeral", "--lifetime", "120")
        proc.send_signal(signal.SIGINT)
        self.assertEqual(proc.wait(20), 0)

    def test_busy_fixed_port_falls_back_to_an_ephemeral_one(self):
        busy = socket.socket()
        busy.bind(("127.0.0.1", 0))
        busy.listen(1)
        self.addCleanup(busy.close)
        taken = busy.getsockname()[1]
        cfg = {"cloud": {"tcp_port": taken, "udp_port": 0}, "lookup": {"port": 0}, "web": {"port": 0},
               "ddns": {"services": [{"port": 0}]}}
        _, lines, settings = self.start(cfg, "--lifetime", "120")
        self.assertNotEqual(settings["cloudServerPort"], taken)
        self.assertIn("READY cloud 127.0.0.1:%d" % settings["cloudServerPort"], lines)

    def test_bad_configuration_fails_with_a_message(self):
        cases = [
            ("unknown path mode", {"cloud": {"paths": {"X": "teleport"}}}, [], "teleport"),
            ("no keys anywhere", {}, ["--settings-template", os.devnull + ".missing"], "no lookupKey"),
            ("account naming a stranger", {"accounts": [{"name": "a", "password": "b", "friends": ["c"]}]}, [],
             "unknown account 'c'"),
        ]
        for what, cfg, extra, message in cases:
            with self.subTest(what):
                with tempfile.NamedTemporaryFile("w", suffix=".json", delete=False) as tmp:
                    json.dump(cfg, tmp)
                self.addCleanup(os.unlink, tmp.name)
                done = subprocess.run([sys.executable, os.path.join(SIM_DIR, "run.py"), "--config", tmp.name,
                                       "--ephemeral", "--lifetime", "5"] + extra,
                                      capture_output=True, text=True, timeout=30)
                self.assertEqual(done.returncode, 1, done.stderr)
                self.assertIn(message, done.stderr)
                self.assertNotIn("Traceback", done.stderr)


def demo_without_fixtures():
    """The demo configuration, its media left out so that no fixtures are needed."""
    with open(os.path.join(SIM_DIR, "demo.json"), encoding="utf-8") as f:
        cfg = json.load(f)
    stripped = copy.deepcopy(cfg)
    for d in stripped["devices"]:
        d.pop("stream", None)
        d.pop("streams", None)
        for r in d.get("records", []):
            r.pop("video", None)
    return cfg, stripped


class OnlineAfterWifiTest(unittest.TestCase):
    def test_an_accepted_wifi_configuration_brings_the_camera_online(self):
        cfg = {"devices": [{"udid": "WIFICAM", "online_after_wifi": "direct"}, {"udid": "PLAINCAM"}],
               "cloud": {"paths": {"WIFICAM": "offline", "PLAINCAM": "offline"}}}
        peers = run.start_all(cfg, load_template(), ephemeral=True)
        self.addCleanup(peers.stop)
        client = Client(peers.settings)
        devices = {d.udid: d for d in peers.devices}
        self.assertIsNone(devices["PLAINCAM"].on_wifi)
        self.assertNotEqual(client.open_connection("WIFICAM")[0], 0)  # offline
        devices["WIFICAM"].on_wifi({"ssid": "Home"})
        self.assertEqual(client.open_connection("WIFICAM"), (0, 0, "127.0.0.1", devices["WIFICAM"].tcp_port))
        self.assertNotEqual(client.open_connection("PLAINCAM")[0], 0)


class DemoTest(unittest.TestCase):
    def setUp(self):
        self.cfg, stripped = demo_without_fixtures()
        self.peers = run.start_all(stripped, load_template(), ephemeral=True)
        self.addCleanup(self.peers.stop)
        self.client = Client(self.peers.settings)

    def test_demo_shape(self):
        udids = [d["udid"] for d in self.cfg["devices"]]
        kinds = [d["kind"] for d in self.cfg["devices"]]
        self.assertGreaterEqual(kinds.count("camera"), 2)
        self.assertIn(4, [d["channels"] for d in self.cfg["devices"] if d["kind"] == "dvr"])
        self.assertEqual(len(self.cfg["accounts"]), 2)
        self.assertEqual(set(self.cfg["cloud"]["paths"]), set(udids), "every device has a cloud path")
        modes = {(p if isinstance(p, str) else p["mode"]) for p in self.cfg["cloud"]["paths"].values()}
        self.assertEqual(modes, {"direct", "relay", "sct", "distribution", "punch", "offline"})
        for account in self.cfg["accounts"]:
            with self.subTest(account=account["name"]):
                reply = self.client.sign_in(account["name"], account["password"])
                self.assertEqual(reply["re"], "1")
                for record in filter(None, (reply["dlist"] + ";" + reply["plist"]).split(";")):
                    field = record.split("|")[1]
                    if ":" in field:
                        host, port = field.split(":")
                        self.assertEqual(host, "127.0.0.1")
                        self.assertIn(int(port), [d.tcp_port for d in self.peers.devices])
                    else:
                        self.assertIn(field, udids)
                friends = [f.split("|")[1] for f in reply["flist"].split(";")]
                self.assertEqual(friends, [a["name"] for a in self.cfg["accounts"] if a is not account])

    def test_every_peer_binds_loopback(self):
        p = self.peers
        for udid in p.cloud._endpoints:
            p.cloud.relay_port(udid), p.cloud.distribution_port(udid)
        socks = p.cloud.sockets() + [p.lookup.sock, p.web.sock] + [d.sock for d in p.ddns]
        for s in socks:
            self.assertEqual(s.getsockname()[0], "127.0.0.1")
        for d in p.devices:
            self.assertEqual(d.host, "127.0.0.1")
        if p.lan is None:
            self.assertNotIn("SAMBLOR_NETNS", os.environ)

    def test_demo_paths_reach_the_simulated_devices(self):
        devices = {d.udid: d for d in self.peers.devices}
        direct = self.client.open_connection("SIM0001")
        self.assertEqual(direct, (0, 0, "127.0.0.1", devices["SIM0001"].tcp_port))
        self.assertEqual(self.client.open_connection("SIM0003"), (0, 2, "127.0.0.1", devices["SIM0003"].sct_port))
        self.assertEqual(self.client.open_connection("SIM0006")[0], 1)
        # Distribution: the server logs in for the phone and wraps the device's answers in chunks.
        _, mode, host, port = self.client.open_connection("SIM0004")
        self.assertEqual(mode, 3)
        stream = b""
        packets = []
        with socket.create_connection((host, port), timeout=5) as s:
            s.sendall(struct.pack("<HH32s", 0x0103, 32, b"SIM0004"))
            while len(packets) < 3:
                header = recv_exact(s, 4)
                self.assertEqual(len(header), 4, "the stream ended early")
                stream += recv_exact(s, struct.unpack_from("<H", header, 2)[0])
                while len(stream) >= 4 and len(stream) >= 4 + struct.unpack_from(">I", stream)[0]:
                    n = struct.unpack_from(">I", stream)[0]
                    packets.append(stream[8:4 + n])
                    stream = stream[4 + n:]
        tlv_types = []
        for tlvs in packets:
            offset = 0
            while offset + 4 <= len(tlvs):
                t, n = struct.unpack_from("<HH", tlvs, offset)
                tlv_types.append(t)
                offset += 4 + n
        self.assertIn(42, tlv_types, "the device accepted the distribution server's login")
        self.assertEqual(self.peers.devices[3].events_of("login")[0]["password_ok"], True)

if __name__ == "__main__":
    unittest.main()
