#!/usr/bin/env python3
"""Writes the seed corpus of every fuzz target into fuzz/corpus/<target>/.

The seeds are committed; run this again only to change them. Each is a small,
well-formed example of what the target reads, for the fuzzer to mutate."""
import math
import pathlib
import shutil
import struct

ROOT = pathlib.Path(__file__).resolve().parent / "corpus"


def packet(tag, joints, seal=True):
    """One 310-byte skeleton packet; joints: {index: (x, y, z, state)}."""
    data = b""
    for j in range(23):
        x, y, z, state = joints.get(j, (0.0, 0.0, 0.0, 0))
        data += struct.pack("<fffB", x, y, z, state)
    crc = 0
    for b in data:
        crc ^= b
    head = bytes([0, 0, 0, 0, 0, tag])
    return struct.pack("<Bh", 2, 299) + head + data + bytes([crc if seal else crc ^ 0x55, 3])


def body(tag):
    return packet(tag, {0: (0.5, -0.25, 2.0, 2), 1: (0.125, 1.5, -3.75, 1),
                        22: (-1e-7, 12345.678, math.inf, 2)})


def write(target, seeds):
    folder = ROOT / target
    shutil.rmtree(folder, ignore_errors=True)
    folder.mkdir(parents=True)
    for name, data in seeds.items():
        (folder / name).write_bytes(data)


# Datagram handlers: a setup byte (see fuzz/relay_harness.h), then the datagram.
SKIP, VIEW, DISP, SAVE, ALL, SEAL, STOPPING, OFFLINE = (1 << i for i in range(8))
skeleton = {
    "one-body": bytes([VIEW | DISP]) + body(1),
    "three-bodies-save": bytes([SAVE | ALL]) + body(1) + body(2) + packet(3, {}),
    "eight-packets-skip": bytes([SKIP | SEAL]) + b"".join(body(i) for i in range(8)),
    "nan-joints": bytes([SEAL | ALL]) + packet(7, {0: (math.nan, 0.0, 0.0, 1)}),
    "bad-crc": bytes([0]) + packet(4, {0: (1.0, 1.0, 1.0, 1)}, seal=False),
    "trailing-bytes": bytes([SEAL]) + body(5) + b"tail",
    "short": bytes([0]) + b"\x02\x2b\x01",
    "offline": bytes([OFFLINE]) + body(6),
    "stopping": bytes([STOPPING]) + body(1),
}
write("fuzz_skeleton_ingress", skeleton)
write("fuzz_peer_ingress", skeleton)
write("fuzz_raw_relay", {
    "frame-text": bytes([0]) + b"1,0.5,-0.25,2,2/1,0,0,0,0",
    "binary": bytes([0]) + body(2),
    "empty": bytes([0]),
    "offline": bytes([OFFLINE]) + b"x",
})
messages = {
    "ascii": bytes([0]) + b"PLAY 3",
    "hangul": bytes([0]) + "시작".encode("utf-8"),
    "latin1": bytes([0]) + b"caf\xe9",
    "nul-inside": bytes([0]) + b"abc\x00def",
    "empty": bytes([0]),
    "offline": bytes([OFFLINE]) + b"STOP",
}
write("fuzz_str_message_relay", messages)
write("fuzz_msg_relay", messages)

# The echo: a piece-size byte, then the stream.
write("fuzz_echo_lines", {
    "lines": bytes([0]) + b"hello\r\nworld\n\xc3\xa9t\xe9\n",
    "partial": bytes([1]) + b"abc\r\ndef",
    "bare-cr": bytes([2]) + b"\r\r\n\n\r",
})

write("fuzz_server_config", {
    "default": b"[CONTENTS]\nSVRIP=127.0.0.1\n\n[OTHERSVR]\nSVRIP=127.0.0.1\n\n[MSGSVR]\nSVRIP=127.0.0.1\n",
    "operator": b"; peers\r\n[contents]\r\nsvrip = 10.0.0.5 ; app\r\n[OtherSvr]\r\nSVRIP=\r\n"
                b"[MSGSVR]\r\nSVRIP=msg.local\r\nSVRIP=10.0.0.9\r\n",
    "broken": b"[CONTENTS\nSVRIP\n=x\n[]\n",
    "bom": b"\xef\xbb\xbf[OTHERSVR]\nSVRIP=0.0.0.0\n",
    "stray": b"; bell\x07\r\n[CONTENTS]\rSVRIP=10.0.0.5\x01\r[OTHERSVR]\r\n\x00\xff\n"
             b"SVRIP=10.0.0.6\r\n\x1a",
})

write("fuzz_calibration_import", {
    "values": b'<?xml version="1.0" encoding="UTF-8"?>\n<OPTREK>\n  <TRAN>0.25</TRAN>\n'
              b"  <hght>1.5</hght>\n  <ROTX>-1.5</ROTX>\n  <ROTY/>\n  <ROTZ>90</ROTZ>\n"
              b"  <OTHER>1</OTHER>\n</OPTREK>\n",
    "nested": b"<OPTREK><TRAN><a>1</a>2<!-- c --></TRAN><?TRAN x?><![CDATA[y]]></OPTREK>",
    "wrong-root": b"<optrek><TRAN>1</TRAN></optrek>",
    "entities": b'<!DOCTYPE OPTREK [<!ENTITY v "3">]><OPTREK><ROTX>&v;&amp;&#x41;</ROTX></OPTREK>',
    "utf16": '<?xml version="1.0" encoding="UTF-16"?><OPTREK><ROTY>2</ROTY></OPTREK>'.encode("utf-16"),
})

# A text block: 256 bytes of UTF-16LE, or shorter and longer ones.
write("fuzz_text_block", {
    "address": "192.168.0.10".encode("utf-16-le").ljust(256, b"\0"),
    "full": "가".encode("utf-16-le") * 128,
    "short": "12".encode("utf-16-le"),
    "long": "x".encode("utf-16-le") * 200,
})

write("fuzz_control_request", {
    "1129": b"1129", "1224-lf": b"1224\n", "1226": b"1226",
    "crlf": b"1224\r\n", "plus": b"+1129", "other": b"1225\n",
    "status": b"status", "status-lf": b"status\n", "status-case": b"Status\n",
})
