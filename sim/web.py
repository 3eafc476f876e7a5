"""Simulated account web service and push-registration service (http.server on loopback).

Account scripts ("<account prefix>/sign.php" and the others) take a POST whose body is a JSON
object with a fixed key order and every value field-ciphered (RC4 under the account key, then
Base64); replies are JSON objects whose values are field-ciphered, "re" holding the result code.
Push scripts ("<push prefix>/pi.php?c=...", "pa.php", "pd.php") take one query value "c": a
"|"-separated record field-ciphered under the push key, inserted without URL escaping ("pi.php",
"pa.php") or percent-encoded ("pd.php", which refuses a raw "+", "/" or "=").

Requests are checked strictly (script, method, key order, cipher, field forms); a request that
fails a check is answered with "re" 3 (the service's "parameter" error) and logged with the
reason. Every request is logged in memory (WebServer.log, an EventLog) and, when configured, as
JSON lines in a file (passwords and tokens masked unless log_secrets is set).
"""

import http.server
import ipaddress
import itertools
import json
import re
import socket
import threading
import urllib.parse

from cloud import EventLog, require_loopback
from rc4 import CipherError, field_decode, field_encode

ACCOUNT_SCRIPTS = {
    "sign.php": ["ui", "up", "token", "plang", "ptype", "flag", "shareid"],
    "getpwd.php": ["ui", "email"],
    "cancel.php": ["token"],
    "friadd.php": ["ud", "ui"],
    "frirefuse.php": ["ud", "ui"],
    "quit.php": ["ud"],
    "geturl.php": ["url"],
    "devadd.php": ["ud", "dev", "dname", "duser", "dpwd", "dchanums"],
    "devadd_ip.php": ["ud", "devip", "devport", "dname", "duser", "dpwd", "dchanums"],
    "devedit.php": ["ud", "did", "dname", "duser", "dpwd", "dchanums"],
    "devedit_ip.php": ["ud", "did", "devip", "devport", "dname", "duser", "dpwd", "dchanums"],
    "devdel.php": ["ud", "dlist", "dtype"],
    "reg.php": ["up", "email", "token", "plang", "ptype"],
    "share.php": ["ud", "id", "slist"],
}
# Values sent as a literal "" rather than ciphered.
PLAIN_EMPTY = {("sign.php", "shareid")}
PUSH_SCRIPTS = ("pi.php", "pa.php", "pd.php")
SECRET_KEYS = {"up", "dpwd", "token"}
# Canned replies a fault queue entry may name instead of a result code.
REPLY_FAULTS = {"notjson", "array", "empty", "badre", "nore", "nodevid", "close", "silent"}
PUSH_FAULTS = {"-", "1", "2", "3", "4", "5", "noresult", "nocrlf", "close", "silent"}
SILENT_SECONDS = 30

TOKEN_RE = re.compile(r"^[0-9a-f]{8}( [0-9a-f]{8}){7}$")
DECIMAL_RE = re.compile(r"^-?[0-9]+$")
CHANNEL_COUNTS = {"0", "1", "4", "8", "16", "32"}
RECORD_BAD = set("|;\r\n\0")


class RequestError(Exception):
    """A request that fails a check; answered with "re" 3."""


def _decimal(text, what):
    if not DECIMAL_RE.match(text or ""):
        raise RequestError("%s %r is not a decimal number" % (what, text))
    return int(text)


def _record_text(text, what):
    """A text that goes into a "|"/";"-separated list must not carry the separators."""
    if any(c in RECORD_BAD for c in text):
        raise RequestError("%s %r holds a list separator" % (what, text))
    return text


class DeviceEntry:
    """One device in an account's list, as the sign-in reply names it."""

    def __init__(self, did, name, user, password, channels, udid=None, address=None, port=0, shared=None):
        self.did = did
        self.udid = udid
        self.address = address
        self.port = port
        self.name = name
        self.user = user
        self.password = password
        self.channels = channels
        self.shared = list(shared or [])

    def field1(self):
        return self.udid if self.udid is not None else "%s:%d" % (self.address, self.port)

    def own_record(self):
        fields = [str(self.did), self.field1(), self.name, self.user, self.password, str(self.channels)]
        if self.shared:
            fields.append(",".join(str(s) for s in self.shared))
        return "|".join(fields)

    def public_record(self):
        # Public records have exactly seven fields; the seventh is not read.
        return "|".join([str(self.did), self.field1(), self.name, self.user, self.password,
                         str(self.channels), ""])


class Account:
    def __init__(self, name, password, ud, email="", nick=None):
        self.name = name
        self.password = password
        self.ud = ud
        self.email = email
        self.nick = nick or name
        self.own = []
        self.public = []
        self.friends = []   # friend uds in order


class WebServer:
    """Account web service, push-registration service and share/store pages on one HTTP port."""

    def __init__(self, config=None, devices=(), endpoints=None, host="127.0.0.1", port=0,
                 account_key="", push_key="", alarm_access_key="", account_prefix="/account",
                 push_prefix="/push", share_prefix="/share", store_prefix="/store", log_path=None,
                 log_secrets=False):
        config = dict(config or {})
        if not account_key or not push_key:
            raise ValueError("account and push keys are needed")
        self.host = require_loopback(host)
        self.account_key = account_key
        self.push_key = push_key
        self.alarm_access_key = alarm_access_key
        self.prefixes = {"account": account_prefix.rstrip("/"), "push": push_prefix.rstrip("/"),
                         "share": share_prefix.rstrip("/"), "store": store_prefix.rstrip("/")}
        self.log = EventLog()
        self._log_path = log_path
        self._log_secrets = log_secrets
        self._log_file_lock = threading.Lock()
        self._lock = threading.Lock()
        self._stopping = threading.Event()
        self._faults = {}
        for script, items in (config.get("faults") or {}).items():
            for item in items:
                self.push_fault(script, item)
        # Device catalogue: what the cloud knows (devadd.php refuses anything else).
        self._devices = {}
        for d in devices:
            self._devices[d["udid"]] = d
        self._endpoints = dict(endpoints or {})
        self._known_ids = set(self._devices) | set(config.get("known_ids", []))
        self._dids = itertools.count(int(config.get("first_device_id", 1)))
        self._uds = itertools.count(int(config.get("first_user_id", 1001)))
        self.accounts = []
        self.session = None          # the account that signed in last
        self.released_tokens = []
        self.shared_links = []
        self.push_tokens = {}        # token -> language number
        self.alarms = {}             # udid -> token
        self.gateway = None          # the push gateway (sim/pushgw.py) pushes go through
        self.account_tokens = {}     # account name -> tokens it signed in with
        self._load_accounts(config.get("accounts") or [])
        # "signed_in": an account name, as if it had signed in (friend answers need one).
        if config.get("signed_in"):
            self.session = self._find(name=config["signed_in"])
            if self.session is None:
                raise ValueError("signed_in names no account: %s" % config["signed_in"])
        for acc in self.accounts:
            ids = [d.did for d in acc.own + acc.public]
            if len(ids) != len(set(ids)):
                raise ValueError("account %s lists a device number twice: %s" % (acc.name, ids))
        # New devices and accounts get numbers above every configured one.
        taken = [d.did for a in self.accounts for d in a.own + a.public]
        self._dids = itertools.count(max(taken + [int(config.get("first_device_id", 1)) - 1]) + 1)
        self._uds = itertools.count(max([a.ud for a in self.accounts] + [int(config.get("first_user_id", 1001)) - 1]) + 1)

        service = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, fmt, *args):
                pass

            def do_POST(self):
                service._handle(self, "POST")

            def do_GET(self):
                service._handle(self, "GET")

        self._httpd = http.server.ThreadingHTTPServer((host, port), Handler)
        self._httpd.daemon_threads = True
        self.port = self._httpd.server_address[1]
        self.sock = self._httpd.socket
        self.base = "http://%s:%d" % (host, self.port)
        self._thread = None

    # -- configuration -----------------------------------------------------------------------

    def _entry_for(self, item, did=None):
        """A DeviceEntry from an account list item: a device id, or an object naming one."""
        if isinstance(item, str):
            item = {"udid": item}
        udid = item.get("udid")
        ip = item.get("ip")
        ref = self._devices.get(udid or ip, {})
        name = item.get("name", ref.get("name", udid or ip))
        user = item.get("user", ref.get("user", "admin"))
        password = item.get("password", ref.get("password", ""))
        channels = int(item.get("channels", ref.get("channels", 1)))
        did = int(item.get("id", did if did is not None else next(self._dids)))
        for what, text in (("name", name), ("user", user), ("password", password)):
            try:
                _record_text(text, what)
            except RequestError as exc:
                raise ValueError("account list entry: %s" % exc) from None
        if ip is not None:
            if ip in self._devices:
                host, port = self._endpoints.get(ip, ("127.0.0.1", int(self._devices[ip].get("tcp_port", 0))))
            else:
                host, _, port = ip.rpartition(":")
                port = int(port)
            return DeviceEntry(did, name, user, password, channels, address=host, port=port)
        if not udid:
            raise ValueError("account list entry names no device: %r" % (item,))
        return DeviceEntry(did, name, user, password, channels, udid=udid)

    def _load_accounts(self, entries):
        by_name = {}
        for e in entries:
            acc = Account(e["name"], e["password"], int(e.get("ud", next(self._uds))), e.get("email", ""),
                          e.get("nick"))
            _record_text(acc.name, "account name")
            _record_text(acc.nick, "account nick")
            self.accounts.append(acc)
            by_name[acc.name] = (acc, e)
        def named(acc, name):
            if name not in by_name:
                raise ValueError("account %s names an unknown account %r" % (acc.name, name))
            return by_name[name][0]

        for acc, e in by_name.values():
            for item in e.get("own", []):
                entry = self._entry_for(item)
                acc.own.append(entry)
                shared = item.get("shared_with", []) if isinstance(item, dict) else []
                entry.shared = [named(acc, n).ud for n in shared]
            for item in e.get("public", []):
                acc.public.append(self._entry_for(item))
            for friend in e.get("friends", []):
                other = named(acc, friend)
                if other.ud not in acc.friends:
                    acc.friends.append(other.ud)
                if acc.ud not in other.friends:
                    other.friends.append(acc.ud)

    def account(self, name=None, ud=None):
        with self._lock:
            return self._find(name, ud)

    def _find(self, name=None, ud=None):
        for acc in self.accounts:
            if name is not None and name in (acc.name, acc.email) and name != "":
                return acc
            if ud is not None and acc.ud == ud:
                return acc
        return None

    def push_fault(self, script, item):
        """Queues a canned answer for the next request of a script: a result code (int), one of
        REPLY_FAULTS, or for "pd.php" one of PUSH_FAULTS."""
        allowed = PUSH_FAULTS if script in PUSH_SCRIPTS else REPLY_FAULTS
        if not isinstance(item, int) and item not in allowed:
            raise ValueError("unknown fault %r for %s" % (item, script))
        with self._lock:
            self._faults.setdefault(script, []).append(item)

    def _take_fault(self, script):
        with self._lock:
            queue = self._faults.get(script)
            return queue.pop(0) if queue else None

    def requests(self, script=None):
        return [e for e in self.log.snapshot() if script is None or e.get("script") == script]

    def start(self):
        self._thread = threading.Thread(target=self._httpd.serve_forever, kwargs={"poll_interval": 0.2},
                                        name="web", daemon=True)
        self._thread.start()
        return self

    def stop(self):
        self._stopping.set()
        if self._thread:
            self._httpd.shutdown()
            self._thread.join(2)
        self._httpd.server_close()

    # -- lists -------------------------------------------------------------------------------

    def lists(self, acc):
        dlist = ";".join(d.own_record() for d in acc.own)
        plist = ";".join(d.public_record() for d in acc.public)
        friends = [self._find(ud=u) for u in acc.friends]
        flist = ";".join("%d|%s|%s" % (f.ud, f.name, f.nick) for f in friends if f)
        return {"dlist": dlist, "plist": plist, "slist": "", "flist": flist}

    # -- HTTP --------------------------------------------------------------------------------

    def _record(self, event):
        self.log.add(**event)
        if not self._log_path:
            return
        shown = dict(event)
        if not self._log_secrets:
            fields = shown.get("fields")
            if isinstance(fields, dict):
                shown["fields"] = {k: ("***" if k in SECRET_KEYS and v else v) for k, v in fields.items()}
            elif isinstance(fields, list):
                # Push records carry the token and, for alarms, the access key.
                shown["fields"] = ["***" if TOKEN_RE.match(v) or (v and v == self.alarm_access_key) else v
                                   for v in fields]
            if "record" in shown:
                shown["record"] = "***"
        with self._log_file_lock, open(self._log_path, "a", encoding="utf-8") as f:
            f.write(json.dumps(shown, ensure_ascii=False) + "\n")

    def _handle(self, req, method):
        path, _, query = req.path.partition("?")
        body = b""
        length = req.headers.get("Content-Length")
        if length is not None:
            try:
                n = int(length)
            except ValueError:
                n = -1
            if not 0 <= n <= 1 << 20:
                self._reply(req, 400, b"bad length")
                return
            body = req.rfile.read(n)
        elif method == "POST":
            self._reply(req, 411, b"length required")
            return
        for service, prefix in self.prefixes.items():
            if path.startswith(prefix + "/"):
                script = path[len(prefix) + 1:]
                break
            if service == "store" and path.startswith(prefix):
                script = ""
                break
        else:
            self._record({"service": "web", "method": method, "path": path, "error": "unknown path"})
            self._reply(req, 404, b"not found")
            return
        if service == "account" and script in ACCOUNT_SCRIPTS and method == "POST":
            self._account(req, script, body)
        elif service == "push" and script in PUSH_SCRIPTS and method == "GET":
            self._push(req, script, query)
        elif service == "push" and script == "send" and method == "POST":
            self._send(req, body)
        elif script == "geturl.php" and method == "GET" and service in ("account", "share"):
            event = {"service": service, "script": script, "method": method, "query": query}
            event.update(self._page_link(query))
            self._record(event)
            self._reply(req, 200, b"<html><body>Shared camera</body></html>", "text/html; charset=utf-8")
        elif service == "store" or (service == "share" and method == "GET"):
            self._record({"service": service, "method": method, "path": path})
            self._reply(req, 200, b"<html><body>Samblor</body></html>", "text/html; charset=utf-8")
        else:
            self._record({"service": service, "script": script, "method": method,
                          "error": "no such script for %s" % method})
            self._reply(req, 405 if script in ACCOUNT_SCRIPTS or script in PUSH_SCRIPTS else 404, b"")

    def _page_link(self, query):
        """What a share page address carries: the deciphered share link ("link"), or why it
        cannot be read ("error"). A Base64 value put into the query unescaped loses its "+"."""
        try:
            values = urllib.parse.parse_qs(query, keep_blank_values=True, strict_parsing=True)
        except ValueError:
            return {"error": "query does not parse"}
        if list(values) != ["url"] or len(values["url"]) != 1:
            return {"error": "query is not one url value"}
        try:
            link = field_decode(values["url"][0], self.account_key)
        except CipherError as exc:
            return {"error": "url: %s" % exc}
        if "://shareinfo/" not in link:
            return {"error": "url is not a share link"}
        return {"link": link}

    def _hang_up(self, req, fault):
        """Ends a request without a reply: at once ("close") or after a long silence ("silent")."""
        if fault == "silent":
            self._stopping.wait(SILENT_SECONDS)
        req.close_connection = True
        try:
            req.connection.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass

    @staticmethod
    def _reply(req, status, body, ctype="text/plain; charset=utf-8"):
        req.send_response(status)
        req.send_header("Content-Type", ctype)
        req.send_header("Content-Length", str(len(body)))
        req.end_headers()
        req.wfile.write(body)

    # -- account service ---------------------------------------------------------------------

    def _parse_fields(self, script, body):
        try:
            text = body.decode("utf-8")
        except UnicodeDecodeError:
            raise RequestError("body is not UTF-8") from None
        try:
            pairs = json.loads(text, object_pairs_hook=lambda p: p)
        except ValueError:
            raise RequestError("body is not JSON") from None
        if not isinstance(pairs, list):
            raise RequestError("body is not a JSON object")
        keys = [k for k, _ in pairs]
        if keys != ACCOUNT_SCRIPTS[script]:
            raise RequestError("keys %s, expected %s" % (keys, ACCOUNT_SCRIPTS[script]))
        fields = {}
        for key, value in pairs:
            if not isinstance(value, str):
                raise RequestError("value of %r is not a string" % key)
            if (script, key) in PLAIN_EMPTY:
                if value != "":
                    raise RequestError("%r must be the empty text" % key)
                fields[key] = ""
                continue
            try:
                fields[key] = field_decode(value, self.account_key)
            except CipherError as exc:
                raise RequestError("%r: %s" % (key, exc)) from None
        return fields

    def _account(self, req, script, body):
        event = {"service": "account", "script": script, "method": "POST"}
        try:
            fields = self._parse_fields(script, body)
            event["fields"] = fields
            fault = self._take_fault(script)
            if fault is not None:
                event["fault"] = fault
                if fault in ("close", "silent"):
                    self._record(event)
                    self._hang_up(req, fault)
                    return
                if isinstance(fault, int):
                    reply = {"re": str(fault)}
                elif fault == "nodevid":
                    # Success without the new device's id.
                    reply = {"re": "1"}
                else:
                    raw = {"notjson": b"<html>Internal error</html>", "array": b"[\"re\"]", "empty": b"{}",
                           "badre": b"{\"re\":\"abcde\"}",
                           "nore": json.dumps({"ok": field_encode("1", self.account_key)}).encode()}[fault]
                    self._record(event)
                    self._reply(req, 200, raw)
                    return
            else:
                with self._lock:
                    reply = getattr(self, "_do_" + script[:-4])(fields)
        except RequestError as exc:
            event["error"] = str(exc)
            reply = {"re": "3"}
        event["re"] = int(reply["re"])
        self._record(event)
        sealed = {k: field_encode(v, self.account_key) for k, v in reply.items()}
        self._reply(req, 200, json.dumps(sealed).encode("utf-8"), "text/html; charset=utf-8")

    @staticmethod
    def _check_common(fields):
        if "plang" in fields and fields["plang"] not in ("1", "2", "3"):
            raise RequestError("plang %r" % fields["plang"])
        if "ptype" in fields and fields["ptype"] not in ("1", "2"):
            raise RequestError("ptype %r" % fields["ptype"])
        if "token" in fields and not TOKEN_RE.match(fields["token"]):
            raise RequestError("token is not 8 groups of 8 hexadecimal digits")
        if "dchanums" in fields and fields["dchanums"] not in CHANNEL_COUNTS:
            raise RequestError("dchanums %r" % fields["dchanums"])

    def _owner(self, fields):
        acc = self._find(ud=_decimal(fields["ud"], "ud"))
        if acc is None:
            raise RequestError("no account with ud %s" % fields["ud"])
        return acc

    def _do_sign(self, f):
        self._check_common(f)
        if f["flag"] not in ("1", "2", "3"):
            raise RequestError("flag %r" % f["flag"])
        acc = self._find(name=f["ui"])
        if acc is None or acc.password != f["up"]:
            return {"re": "2"}
        self.session = acc
        self.account_tokens.setdefault(acc.name, set()).add(f["token"])
        reply = {"re": "1", "ud": str(acc.ud)}
        reply.update(self.lists(acc))
        return reply

    def _do_getpwd(self, f):
        acc = self._find(name=f["ui"])
        if acc is None:
            return {"re": "4"}
        if "@" not in f["email"] or "." not in f["email"]:
            return {"re": "2"}
        return {"re": "1" if f["email"] == acc.email else "5"}

    def _do_cancel(self, f):
        self._check_common(f)
        self.released_tokens.append(f["token"])
        for tokens in self.account_tokens.values():
            tokens.discard(f["token"])
        return {"re": "1"}

    def _friend_answer(self, f):
        me = self.session
        if me is None:
            raise RequestError("nobody is signed in")
        other = self._find(ud=_decimal(f["ud"], "ud"))
        if other is None or other.name != f["ui"] or other is me:
            return me, None, {"re": "4"}
        if other.ud in me.friends:
            return me, None, {"re": "5"}
        return me, other, {"re": "1"}

    def _do_friadd(self, f):
        me, other, reply = self._friend_answer(f)
        if other is not None:
            me.friends.append(other.ud)
            other.friends.append(me.ud)
        return reply

    def _do_frirefuse(self, f):
        return self._friend_answer(f)[2]

    def _do_quit(self, f):
        acc = self._find(ud=_decimal(f["ud"], "ud"))
        if acc is None:
            return {"re": "3"}
        if self.session is acc:
            self.session = None
        return {"re": "1"}

    def _do_geturl(self, f):
        if not f["url"]:
            raise RequestError("empty url")
        self.shared_links.append(f["url"])
        return {"re": "1"}

    def _device_values(self, f):
        name = _record_text(f["dname"], "dname")
        if not name:
            raise RequestError("empty device name")
        return name, _record_text(f["duser"], "duser"), _record_text(f["dpwd"], "dpwd"), int(f["dchanums"])

    @staticmethod
    def _address(f):
        try:
            ipaddress.IPv4Address(f["devip"])
        except ValueError:
            raise RequestError("devip %r is not an IPv4 address" % f["devip"]) from None
        port = _decimal(f["devport"], "devport")
        if not 1 <= port <= 65535:
            raise RequestError("devport %d" % port)
        return f["devip"], port

    def _do_devadd(self, f):
        self._check_common(f)
        acc = self._owner(f)
        name, user, pwd, channels = self._device_values(f)
        if f["dev"] not in self._known_ids:
            return {"re": "4"}
        if any(d.udid == f["dev"] for d in acc.own):
            return {"re": "2"}
        entry = DeviceEntry(next(self._dids), name, user, pwd, channels, udid=f["dev"])
        acc.own.append(entry)
        return {"re": "1", "devid": str(entry.did)}

    def _do_devadd_ip(self, f):
        self._check_common(f)
        acc = self._owner(f)
        name, user, pwd, channels = self._device_values(f)
        address, port = self._address(f)
        if any(d.udid is None and (d.address, d.port) == (address, port) for d in acc.own):
            return {"re": "2"}
        entry = DeviceEntry(next(self._dids), name, user, pwd, channels, address=address, port=port)
        acc.own.append(entry)
        return {"re": "1", "devid": str(entry.did)}

    def _own_entry(self, acc, f, key):
        did = _decimal(f[key], key)
        return next((d for d in acc.own if d.did == did), None)

    def _do_devedit(self, f):
        self._check_common(f)
        acc = self._owner(f)
        name, user, pwd, channels = self._device_values(f)
        entry = self._own_entry(acc, f, "did")
        if entry is None or entry.udid is None:
            return {"re": "4"}
        entry.name, entry.user, entry.password, entry.channels = name, user, pwd, channels
        return {"re": "1"}

    def _do_devedit_ip(self, f):
        self._check_common(f)
        acc = self._owner(f)
        name, user, pwd, channels = self._device_values(f)
        address, port = self._address(f)
        entry = self._own_entry(acc, f, "did")
        if entry is None or entry.udid is not None:
            return {"re": "4"}
        entry.name, entry.user, entry.password, entry.channels = name, user, pwd, channels
        entry.address, entry.port = address, port
        return {"re": "1"}

    def _do_devdel(self, f):
        acc = self._owner(f)
        if f["dtype"] != "1":
            raise RequestError("dtype %r" % f["dtype"])
        entry = self._own_entry(acc, f, "dlist")
        if entry is None:
            return {"re": "4"}
        acc.own.remove(entry)
        return {"re": "1"}

    def _do_reg(self, f):
        self._check_common(f)
        pwd, email = f["up"], f["email"]
        if not 5 <= len(pwd) <= 20 or " " in pwd:
            return {"re": "2"}
        if " " in email or "@" not in email or "." not in email or any(c in RECORD_BAD for c in email):
            return {"re": "2"}
        if self._find(name=email) is not None:
            return {"re": "4"}
        acc = Account(email, pwd, next(self._uds), email)
        self.accounts.append(acc)
        return {"re": "1"}

    def _do_share(self, f):
        acc = self._owner(f)
        entry = self._own_entry(acc, f, "id")
        if entry is None:
            return {"re": "2"}
        ids = [_decimal(x, "slist entry") for x in f["slist"].split(";")] if f["slist"] else []
        if not ids:
            raise RequestError("empty slist")
        if len(set(ids)) != len(ids):
            raise RequestError("slist names a friend twice: %s" % f["slist"])
        if any(i <= 0 for i in ids):
            raise RequestError("slist entry is not a user number: %s" % f["slist"])
        if str(entry.did) != f["id"]:
            raise RequestError("id %r is not written as a plain decimal" % f["id"])
        if any(i not in acc.friends for i in ids):
            return {"re": "4"}
        if any(i in entry.shared for i in ids):
            return {"re": "5"}
        entry.shared.extend(ids)
        for i in ids:
            friend = self._find(ud=i)
            if friend is not None:
                self.push_to(friend.name, "%s shared %s" % (acc.name, entry.name), "mtype=share;id=%d" % entry.did)
        return {"re": "1"}

    # -- pushes ------------------------------------------------------------------------------

    def push_to(self, account, alert, remark):
        """Sends a push to every registered token the account signed in with; returns how many
        reached a connected app."""
        if self.gateway is None:
            return 0
        tokens = [t for t in sorted(self.account_tokens.get(account, ())) if t in self.push_tokens]
        sent = 0
        for t in tokens:
            if self.gateway.deliver(t, {"aps": {"alert": alert, "remark": remark}}):
                sent += 1
        self._record({"service": "push", "script": "send", "account": account, "remark": remark,
                      "tokens": len(tokens), "delivered": sent})
        return sent

    def _send(self, req, body):
        """POST <push prefix>/send {"account", "alert", "remark"}: a push as the services send
        them (friend requests, sign-in notices, alarms, deletions)."""
        try:
            msg = json.loads(body.decode("utf-8"))
            account, alert, remark = msg["account"], msg.get("alert", ""), msg.get("remark", "")
            if not all(isinstance(v, str) for v in (account, alert, remark)):
                raise ValueError("texts expected")
        except (ValueError, KeyError, UnicodeDecodeError) as exc:
            self._reply(req, 400, str(exc).encode("utf-8"))
            return
        with self._lock:
            sent = self.push_to(account, alert, remark)
        self._reply(req, 200, json.dumps({"delivered": sent}).encode("ascii"), "application/json")

    # -- push-registration service -----------------------------------------------------------

    def _push(self, req, script, query):
        event = {"service": "push", "script": script, "method": "GET"}
        code = "-"
        try:
            if not query.startswith("c=") or "&" in query:
                raise RequestError("query is not one value c")
            if script == "pd.php" and any(c in query[2:] for c in "+/="):
                # A form decoder reads a raw "+" as a blank: the alarm record must be escaped.
                raise RequestError("alarm record is not percent-encoded")
            # The record is inserted without URL escaping, so "+", "/" and "=" stand as they are
            # ("+" is not read as a blank); a percent-escaped record is read as well.
            record = field_decode(urllib.parse.unquote(query[2:]), self.push_key)
            event["record"] = record
            if self._log_secrets:
                event["c"] = query[2:]
            fields = record.split("|")
            event["fields"] = fields
            with self._lock:
                code = getattr(self, "_push_" + script[:2])(fields)
        except (RequestError, CipherError) as exc:
            event["error"] = str(exc)
            code = "-"
        fault = self._take_fault(script)
        if fault is not None:
            event["fault"] = fault
        if fault in ("close", "silent"):
            self._record(event)
            self._hang_up(req, fault)
            return
        if fault in ("-", "1", "2", "3", "4", "5"):
            code = fault
        event["result"] = code
        self._record(event)
        sealed = field_encode("noresult" if fault == "noresult" else "result=" + code, self.push_key)
        body = sealed if fault == "nocrlf" else "OK " + script + "\r\n" + sealed
        self._reply(req, 200, body.encode("ascii"))

    @staticmethod
    def _token(text):
        if not TOKEN_RE.match(text):
            raise RequestError("token is not 8 groups of 8 hexadecimal digits")
        return text

    def _push_pi(self, fields):
        if len(fields) != 4 or fields[1] != "1" or fields[2] not in ("1", "2", "3") or fields[3] != "Tesma.pem":
            raise RequestError("register record %r" % fields)
        self.push_tokens[self._token(fields[0])] = int(fields[2])
        return "1"

    def _push_pa(self, fields):
        if len(fields) != 3 or fields[1] != "1" or fields[2] != "Tesma.pem":
            raise RequestError("unregister record %r" % fields)
        self.push_tokens.pop(self._token(fields[0]), None)
        return "1"

    def _push_pd(self, fields):
        if len(fields) == 8:
            key, udid, _name, token, *rest = fields
            if rest != ["1", "1", "1", "Tesma.pem"]:
                raise RequestError("arm record %r" % fields)
            arm = True
        elif len(fields) == 5:
            key, udid, token, zero, pem = fields
            if (zero, pem) != ("0", "Tesma.pem"):
                raise RequestError("disarm record %r" % fields)
            arm = False
        else:
            raise RequestError("alarm record of %d fields" % len(fields))
        self._token(token)
        if key != self.alarm_access_key:
            raise RequestError("wrong alarm access key")
        if udid not in self._known_ids:
            return "3" if arm else "5"
        if arm:
            self.alarms[udid] = token
            return "1"
        self.alarms.pop(udid, None)
        return "4"
