#!/usr/bin/env python3
"""Feeds a relay on this machine with moving skeleton bodies for a while.

    feed_skeletons.py [--seconds S] [--rate N] [--bodies B] [--port P]

Each datagram carries B bodies of 23 joints that walk and wave, with valid
checksums; a few short messages go to the message ports as well. Loopback
only; it stops by itself.
"""

import argparse
import math
import socket
import struct
import sys
import time

sys.path.insert(0, __import__("os").path.join(__import__("os").path.dirname(__file__),
                                              "..", "tests", "e2e"))
from skeleton_packets import JOINT_COUNT, xor_checksum  # noqa: E402

# A standing body in millimetres, joint by joint: head and spine, then the
# arms, then the legs; x to the right, y downwards as the preview draws it.
POSE = [(0, -800), (0, -650), (0, -450), (0, -250), (0, -50),
        (-180, -600), (-300, -420), (-380, -220), (-400, -150),
        (180, -600), (300, -420), (380, -220), (400, -150),
        (-120, 0), (-140, 350), (-150, 700), (-160, 760),
        (120, 0), (140, 350), (150, 700), (160, 760),
        (0, -900), (0, -720)]


def body_packet(tag, t, offset_x):
    joints = bytearray(JOINT_COUNT * 13)
    sway = 120 * math.sin(t * 1.3 + tag)
    wave = 160 * math.sin(t * 4.0 + tag)
    for j, (x, y) in enumerate(POSE):
        if j in (7, 8):  # a waving hand
            y += wave
        z = 2000 + 300 * math.sin(t + j)
        struct.pack_into("<fffB", joints, j * 13, (x + offset_x + sway) * 0.6, y * 0.6, z, 2)
    head = bytes([0, 0, 0, 0, 0, tag])
    return bytes([0xAB]) + struct.pack("<h", 310) + head + bytes(joints) + \
        bytes([xor_checksum(joints), 0xCD])


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--seconds", type=float, default=5.0)
    parser.add_argument("--rate", type=int, default=60)
    parser.add_argument("--bodies", type=int, default=3)
    parser.add_argument("--port", type=int, default=7500)
    args = parser.parse_args()
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    start = time.monotonic()
    sent = 0
    while time.monotonic() - start < min(args.seconds, 600):
        t = time.monotonic() - start
        datagram = b"".join(body_packet(b + 1, t, (b - (args.bodies - 1) / 2) * 900)
                            for b in range(args.bodies))
        sock.sendto(datagram, ("127.0.0.1", args.port))
        sent += 1
        if sent % args.rate == 0:
            sock.sendto(f"score {sent // args.rate}".encode(), ("127.0.0.1", 7498))
            sock.sendto(f"cue {sent // args.rate}".encode(), ("127.0.0.1", 7497))
        time.sleep(max(0.0, start + sent / args.rate - time.monotonic()))
    print(f"sent {sent} datagrams in {time.monotonic() - start:.1f} s")


if __name__ == "__main__":
    main()
