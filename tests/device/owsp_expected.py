#!/usr/bin/env python3
"""Expected OWSP packets and records, packed with struct from the wire layout alone.

Prints one line per case: "<name> <hex>". The C++ tests build the same cases with the app's
builder (or decode these bytes with the app's records) and compare.
"""
import struct


def text(s, width):
    b = s.encode("utf-8")[:width]
    return b + b"\0" * (width - len(b))


def tlv(t, value):
    return struct.pack("<HH", t, len(value)) + value


def packet(seq, *tlvs):
    body = struct.pack("<I", seq) + b"".join(tlvs)
    return struct.pack(">I", len(body)) + body


def short_login(user, pwd, dev_id, channel, seq=0):
    value = text(user, 32) + text(pwd, 16) + struct.pack("<IBB2x", dev_id, 0, channel)
    return packet(seq, tlv(40, struct.pack("<HH", 3, 7)), tlv(41, value))


def ext_login(user, pwd, dev_id, channel, mode, kind, encrypt=0, seq=0):
    if encrypt:
        user_b, pwd_b = b"\0" * 32, b"\0" * 16
    else:
        user_b, pwd_b = text(user, 32), text(pwd, 16)
    value = (b"\0" + user_b + pwd_b + struct.pack("<II", dev_id, 2) + b"\0\0\0" +
             struct.pack("<IBB", 1 << channel, mode, kind) + b"\0\0")
    assert len(value) == 68
    return packet(seq, tlv(40, struct.pack("<HH", 5, 0)), tlv(41, value))


def date_time(us, y, mo, d, h, mi, s):
    return struct.pack("<7I", us, y, mo, d, h, mi, s)


def cases():
    c = {}
    c["short_login"] = short_login("admin", "12345", 7, 2)
    c["short_login_seq9"] = short_login("admin", "12345", 7, 2, seq=9)
    c["short_login_name32"] = short_login("A" * 32, "P" * 16, 65535, 0)
    c["short_login_name40"] = short_login("abcdefghij" * 4, "pw", 3, 1)
    c["short_login_utf8"] = short_login("Jürgen-摄像头", "pässwörd", 11, 0)
    c["ext_login"] = ext_login("admin", "pw", 0x01020304, 3, 1, 2)
    c["ext_login_encrypt"] = ext_login("admin", "pw", 77, 0, 2, 0, encrypt=1)
    c["ext_login_utf8"] = ext_login("Ünïcødé-用户-камера-ab", "пароль", 5, 31, 3, 0)
    c["ext_login_name40"] = ext_login("abcdefghij" * 4, "0123456789abcdefXYZ", 9, 1, 1, 2)
    ptz = struct.pack("<IBBH", 0, 1, 9, 16)
    c["ptz_arg"] = packet(0, tlv(51, ptz + struct.pack("<4I", 0, 0, 4, 0)))
    c["ptz_noarg"] = packet(0, tlv(51, struct.pack("<IBBH", 0, 2, 0, 0)))
    c["talk_start"] = packet(1, tlv(331, struct.pack("<IB3x", 0, 1)))
    c["talk_stop"] = packet(1, tlv(331, struct.pack("<IB3x", 0x11223344, 2)))
    audio = bytes((i * 7) & 0xFF for i in range(480))
    c["audio_480"] = packet(2, tlv(97, struct.pack("<BBHI", 0, 0, 0, 200)), tlv(98, audio))
    c["stream_type"] = packet(1, tlv(431, struct.pack("<IHHI", 12, 3, 0, 1)))
    search = (struct.pack("<II", 0, 0x5) + date_time(0, 2024, 5, 1, 10, 0, 0) +
              date_time(0, 2024, 5, 1, 23, 59, 59) + struct.pack("<4I", 10, 100, 10, 0))
    c["search"] = packet(2, tlv(333, search))
    play = (struct.pack("<I", 0) + text("rec/2024-05-01/ch01_100000.264", 260) +
            date_time(0, 2024, 5, 1, 10, 0, 0) + bytes([1, 1, 1, 0]))
    c["play_record"] = packet(2, tlv(336, play))
    wifi = text("HomeNet", 32) + text("HomeNet", 32) + text("secretpass", 32) + struct.pack("<II", 3, 1)
    c["wifi"] = packet(1, tlv(435, wifi))
    c["wifi_long"] = packet(1, tlv(435, text("N" * 40, 32) + text("N" * 40, 32) +
                                      text("p" * 33, 32) + struct.pack("<II", 3, 1)))
    c["heartbeat"] = packet(0, tlv(49, struct.pack("<I", 0)))

    # Records the parser reads: every field set to a distinct value.
    c["rec_device_info"] = (text("COMPANY", 16) + text("PRODUCT-16-CHARS", 16) + text("Front door", 16) +
                            text("V2.3.1", 16) + struct.pack("<HBB", 2014, 5, 7) + bytes([8, 1, 2, 3, 4, 5]))
    c["rec_stream_format"] = (bytes([9, 8, 2, 7]) + struct.pack("<IIHHB3x", 96, 1024, 1920, 1080, 25) +
                              struct.pack("<IIHHHHHH", 8000, 64000, 31264, 1, 2, 16, 40, 0))
    c["rec_talk_response"] = (struct.pack("<HH", 1, 0) +
                              struct.pack("<IIHHHHHH", 8000, 16000, 31264, 1, 2, 16, 40, 0) +
                              struct.pack("<HH", 0x5555, 0))
    c["rec_file_info"] = (text("ch01_20240501100000.264", 260) + struct.pack("<3I", 1, 2, 3) +
                          date_time(0, 2024, 5, 1, 10, 0, 0) + date_time(0, 2024, 5, 1, 10, 30, 0) +
                          bytes([1, 2, 0, 0]))
    c["rec_search_response"] = bytes([1, 12, 0])
    c["rec_video_info_ex"] = struct.pack("<BBHIII", 3, 0, 0, 0x80000001, 123456, 99999)
    return c


if __name__ == "__main__":
    for name, data in cases().items():
        print(name, data.hex())
