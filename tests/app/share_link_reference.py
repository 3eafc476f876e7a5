#!/usr/bin/env python3
"""Reads share links the way the standard library splits URLs: one JSON list of links on stdin,
one JSON list of results on stdout (null for a link that is not a seven-part share link)."""
import json
import re
import sys
import urllib.parse


def number(text):
    m = re.match(r"[+-]?\d+", text)
    if not m:
        return 0
    v = int(m.group(0))
    return v if abs(v) <= 0x7FFFFFFF else 0


def read(link):
    parts = urllib.parse.urlsplit(link)
    if parts.netloc != "shareinfo":
        return None
    path = parts.path.split("/")
    if len(path) != 7:
        return None
    return {"deviceId": number(path[1]), "udid": urllib.parse.unquote(path[2]),
            "name": urllib.parse.unquote(path[3]), "userName": urllib.parse.unquote(path[4]),
            "password": urllib.parse.unquote(path[5]), "channel": number(path[6])}


json.dump([read(link) for link in json.load(sys.stdin)], sys.stdout, ensure_ascii=False)
