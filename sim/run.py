#!/usr/bin/env python3
"""Starts every simulated peer from one JSON configuration and writes the matching app settings.

    python3 sim/run.py [--config sim/demo.json] [--settings-out FILE] [--lifetime SECONDS]
                       [--ephemeral] [--fixtures DIR] [--request-log FILE] [--event-log FILE]

Every peer binds 127.0.0.1. Fixed ports named in the configuration (the demo uses the
platform's own: 28622, 28678, 48500, ...) are used when free; a busy one is replaced by an
ephemeral port (--ephemeral uses ephemeral ports throughout). The settings file written is the
app's default settings (resources/settings.json) with hosts, ports and keys of the simulated
environment filled in. One "READY ..." line is printed per service, then a bare "READY".
SIGINT and SIGTERM stop everything cleanly ("STOPPED"); --lifetime stops after that many seconds.
--request-log appends every web request as a JSON line, --event-log every cloud, look-up and
dynamic-DNS event.

Configuration (every section optional):
  "devices":  the simulated devices (sim/device.py).
  "cloud":    {"tcp_port", "udp_port", "silent": bool, "phone_external": alias address,
               "paths": {udid: MODE or {"mode": MODE, ...options}}}
              MODE: direct | relay | sct | punch | distribution | offline | unknown
              options: "hole" (inner, inner_port0, punch, reverse, fail, noack, silent, wrong),
              "upnp"/"udt" (the MODE answered to 0xA019/0xA013, default relay), "result"
              (offline query result), "unknown_mode", "tcp": "dead", "fault" (short, malformed,
              badaddr, silent, close, split, status_first, extended_first), "fault_count",
              "fault_on" (["open", "upnp", "udt"]), "relay_drop_after" (bytes), "chunk"
              (distribution body size), "channel" (distribution login channel).
  "lookup":   {"port", "lookupKey", "servers": {udid: "host[:port]"},
               "faults": {udid or "*": silent | close | short | zero | empty | badlen | nofield | two}}
  "ddns":     {"names": {name: udid or "host:port"},
               "services": [{"port", "fault": empty | error | close | silent | port0 | nocolon | threeparts}]}
  "web":      {"port", "accountKey", "pushKey", "alarmAccessKey", "log", "log_secrets",
               "known_ids": [udid], "faults": {script: [re code or reply fault, ...]},
               "signed_in": account name (the session friend answers act for)}
  "accounts": [{"name", "password", "ud", "email", "nick",
                "own": [udid or {"udid" | "ip": udid or "host:port", "id", "name", "user",
                                 "password", "channels", "shared_with": [account name]}],
                "public": [...], "friends": [account name]}]
  "pushgw":   {"port"}: the push gateway (sim/pushgw.py) the account service sends pushes through.
  "lan":      {"port", "enabled"}: LAN discovery answers (inside the test namespace, or on a
              port other than 1500).
"""

import argparse
import errno
import json
import os
import signal
import sys
import threading
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import cloud  # noqa: E402
import pushgw  # noqa: E402
import web  # noqa: E402

HOST = "127.0.0.1"
DEFAULT_TEMPLATE = os.path.join(os.path.dirname(HERE), "resources", "settings.json")
def _path_of(url, default):
    if not url:
        return default
    return urllib.parse.urlsplit(url).path.rstrip("/") or default


def _port_of(url, default=0):
    try:
        return urllib.parse.urlsplit(url).port or default
    except (ValueError, AttributeError):
        return default


def _bind(factory, port, ephemeral):
    """Builds a service on its configured port, or on an ephemeral one when that is taken."""
    if ephemeral:
        port = 0
    try:
        return factory(port)
    except OSError as exc:
        if port and exc.errno == errno.EADDRINUSE:
            sys.stderr.write("sim: port %d is busy, using an ephemeral port\n" % port)
            return factory(0)
        raise


class Peers:
    """All running peers of one configuration."""

    def __init__(self):
        self.devices = []
        self.cloud = None
        self.lookup = None
        self.ddns = []
        self.web = None
        self.lan = None
        self.pushgw = None
        self.settings = {}
        self._stopped = False

    def services(self):
        out = [s for s in (self.lan, self.web, self.lookup, self.pushgw) if s] + list(self.ddns)
        if self.cloud:
            out.append(self.cloud)
        return out

    def ready_lines(self):
        lines = []
        for d in self.devices:
            lines.append("READY device %s %s tcp=%d sct=%d" % (d.udid, HOST, d.tcp_port, d.sct_port))
        if self.cloud:
            lines.append("READY cloud %s:%d" % (HOST, self.cloud.tcp_port))
            lines.append("READY cloud-udp %s:%d" % (HOST, self.cloud.udp_port))
        if self.lookup:
            lines.append("READY lookup %s:%d" % (HOST, self.lookup.port))
        for i, d in enumerate(self.ddns):
            lines.append("READY ddns%d %s" % (i + 1, d.base))
        if self.web:
            lines.append("READY web %s" % self.web.base)
        if self.lan:
            lines.append("READY lan %s:%d" % (self.lan.host, self.lan.port))
        if self.pushgw:
            lines.append("READY pushgw %s:%d" % (HOST, self.pushgw.port))
        return lines

    def stop(self):
        if self._stopped:
            return
        self._stopped = True
        for s in self.services():
            s.stop()
        for d in self.devices:
            d.stop()


def start_all(cfg, template=None, ephemeral=False, fixtures_dir=None, request_log=None, event_log=None):
    """Starts the peers of a configuration dictionary; returns a Peers (stop() it when done)."""
    template = dict(template or {})
    cloud_cfg = dict(cfg.get("cloud") or {})
    web_cfg = dict(cfg.get("web") or {})
    device_cfgs = list(cfg.get("devices") or [])

    def key(name, section=None):
        # Keys are settings shared with the app: from the configuration or the settings template.
        value = (section or {}).get(name) or template.get(name)
        if not value:
            raise ValueError("no %s in the configuration or the settings template" % name)
        return value

    peers = Peers()
    try:
        if device_cfgs:
            from device import start_devices
            peers.devices = start_devices(cfg, host=HOST, fixtures_dir=fixtures_dir)
        sims = {d.udid: d for d in peers.devices}
        endpoints = [cloud.Endpoint.from_config(d, sims.get(d["udid"])) for d in device_cfgs]

        tcp_port = 0 if ephemeral else cloud_cfg.get("tcp_port", template.get("cloudServerPort", 0))
        udp_port = 0 if ephemeral else cloud_cfg.get("udp_port", template.get("cloudUdpPort", 0))
        try:
            peers.cloud = cloud.CloudServer(endpoints, cloud_cfg, HOST, tcp_port, udp_port)
        except OSError as exc:
            if exc.errno != errno.EADDRINUSE:
                raise
            sys.stderr.write("sim: cloud ports %d/%d are busy, using ephemeral ports\n" % (tcp_port, udp_port))
            peers.cloud = cloud.CloudServer(endpoints, cloud_cfg, HOST, 0, 0)
        peers.cloud.events.path = event_log
        peers.cloud.start()
        # A camera given the home Wi-Fi network comes online through the cloud.
        for d in device_cfgs:
            route = d.get("online_after_wifi")
            if route and d.get("udid") in sims:
                sims[d["udid"]].on_wifi = (lambda cfg, u=d["udid"], r=route: peers.cloud.set_path(u, r))

        lookup_cfg = dict(cfg.get("lookup") or {})
        servers = {e.udid: "%s:%d" % (HOST, peers.cloud.tcp_port) for e in endpoints}
        servers.update(lookup_cfg.get("servers") or {})
        peers.lookup = _bind(lambda p: cloud.LookupServer(key("lookupKey", lookup_cfg), servers, HOST, p,
                                                          lookup_cfg.get("faults"), peers.cloud.tcp_port),
                             lookup_cfg.get("port", template.get("lookupPort", 0)), ephemeral)
        peers.lookup.events.path = event_log
        peers.lookup.start()

        ddns_cfg = dict(cfg.get("ddns") or {})
        names = {}
        for name, target in (ddns_cfg.get("names") or {}).items():
            if target in sims:
                names[name] = "%s:%d" % (HOST, sims[target].tcp_port)
            else:
                names[name] = target
        services = ddns_cfg.get("services")
        if services is None:
            services = [{"port": _port_of(u)} for u in template.get("ddnsServices", [])] or [{}, {}, {}]
        for s in services:
            d = _bind(lambda p: cloud.DdnsServer(names, HOST, p, s.get("fault")), s.get("port", 0), ephemeral)
            d.events.path = event_log
            peers.ddns.append(d.start())

        prefixes = {
            "account_prefix": _path_of(template.get("accountServiceBase"), "/account"),
            "push_prefix": _path_of(template.get("pushServiceBase"), "/push"),
            "share_prefix": _path_of(template.get("sharePageHost"), "/share"),
            "store_prefix": "/store",
        }
        web_endpoints = {d.udid: (HOST, d.tcp_port) for d in peers.devices}
        web_config = dict(web_cfg)
        web_config["accounts"] = cfg.get("accounts") or []
        peers.web = _bind(lambda p: web.WebServer(
            web_config, device_cfgs, web_endpoints, HOST, p,
            account_key=key("accountKey", web_cfg), push_key=key("pushKey", web_cfg),
            alarm_access_key=key("alarmAccessKey", web_cfg), log_path=request_log or web_cfg.get("log"),
            log_secrets=bool(web_cfg.get("log_secrets", False)), **prefixes),
            web_cfg.get("port", _port_of(template.get("accountServiceBase"))), ephemeral)
        peers.web.start()
        # The push gateway in place of the phone's push service; the account service feeds it.
        peers.pushgw = _bind(lambda p: pushgw.PushGateway(HOST, p),
                             int((cfg.get("pushgw") or {}).get("port", template.get("pushGatewayPort", 0)) or 0),
                             ephemeral)
        peers.pushgw.start()
        peers.web.gateway = peers.pushgw

        # LAN discovery answers need the fixed port and multicast: only inside the test namespace,
        # or on another port when the configuration names one.
        lan_cfg = dict(cfg.get("lan") or {})
        lan_port = 0 if ephemeral else lan_cfg.get("port", template.get("lanDiscoveryPort", 1500))
        if peers.devices and (os.environ.get("SAMBLOR_NETNS") or lan_port != 1500) and lan_cfg.get("enabled", True):
            from device import LanResponder
            peers.lan = LanResponder(peers.devices, HOST, lan_port).start()

        settings = dict(template)
        base = peers.web.base
        settings.update({
            "accountServiceBase": base + prefixes["account_prefix"],
            "pushServiceBase": base + prefixes["push_prefix"],
            "sharePageHost": base + prefixes["share_prefix"],
            "storePageLink": base + "/store",
            "storePageLinkLegacy": base + "/store-legacy",
            "accountKey": peers.web.account_key,
            "pushKey": peers.web.push_key,
            "alarmAccessKey": peers.web.alarm_access_key,
            "primaryCloudHost": HOST,
            "secondaryCloudHost": HOST,
            "cloudServerPort": peers.cloud.tcp_port,
            "cloudUdpPort": peers.cloud.udp_port,
            "lookupHost": HOST,
            "lookupPort": peers.lookup.port,
            "lookupKey": peers.lookup.key.decode("utf-8"),
            "ddnsServices": [d.base for d in peers.ddns],
            "reachabilityHost": HOST,
            "pushGatewayHost": HOST,
            "pushGatewayPort": peers.pushgw.port,
        })
        if peers.lan:
            settings["lanDiscoveryPort"] = peers.lan.port
        peers.settings = settings
        return peers
    except BaseException:
        peers.stop()
        raise


def main(argv=None):
    ap = argparse.ArgumentParser(description="Run the simulated devices, cloud and web services.")
    ap.add_argument("--config", default=os.path.join(HERE, "demo.json"))
    ap.add_argument("--settings-out", help="write the app settings file (JSON) here")
    ap.add_argument("--settings-template", default=DEFAULT_TEMPLATE,
                    help="the app's default settings, whose keys the written file keeps")
    ap.add_argument("--lifetime", type=float, help="stop after this many seconds")
    ap.add_argument("--ephemeral", action="store_true", help="ephemeral ports for every service")
    ap.add_argument("--fixtures", default=os.environ.get("SAMBLOR_FIXTURES"), help="media fixtures folder")
    ap.add_argument("--request-log", help="append web requests as JSON lines to this file")
    ap.add_argument("--event-log", help="append cloud, look-up and dynamic-DNS events as JSON lines to this file")
    args = ap.parse_args(argv)

    with open(args.config, encoding="utf-8") as f:
        cfg = json.load(f)
    template = {}
    if args.settings_template and os.path.exists(args.settings_template):
        with open(args.settings_template, encoding="utf-8") as f:
            template = json.load(f)

    done = threading.Event()
    signal.signal(signal.SIGINT, lambda *_: done.set())
    signal.signal(signal.SIGTERM, lambda *_: done.set())

    try:
        peers = start_all(cfg, template, args.ephemeral, args.fixtures, args.request_log, args.event_log)
    except (OSError, ValueError, KeyError, ImportError) as exc:
        sys.stderr.write("sim: cannot start: %s\n" % exc)
        return 1
    try:
        if args.settings_out:
            tmp = args.settings_out + ".tmp"
            with open(tmp, "w", encoding="utf-8") as f:
                json.dump(peers.settings, f, indent=2)
                f.write("\n")
            os.replace(tmp, args.settings_out)
        for line in peers.ready_lines():
            print(line)
        print("READY", flush=True)
        done.wait(args.lifetime)
    finally:
        peers.stop()
    print("STOPPED", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
