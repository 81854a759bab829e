"""Skeleton datagrams as Optrek sends them, and the text frames they turn into.

A packet is 310 bytes: stx, a 16-bit size, a 6-byte head whose last byte is
the body tag, 23 joints of (x, y, z as float32, state as one byte), the XOR
checksum of the 299 joint bytes, and etx. The start and end markers and the
size field are never checked by the relay, so the fixtures fill them with
arbitrary non-zero values.
"""

import struct

PACKET_SIZE = 310
RECORD_SIZE = 8 * PACKET_SIZE  # one eight-slot buffer, as Log.dat stores it
JOINT_COUNT = 23

# The joint 0 of ONE_BODY below: (0.5, -0.25, 2.0) with state 2.
DEFAULT_JOINT0 = (0.5, -0.25, 2.0, 2)


def xor_checksum(data):
    crc = 0
    for b in data:
        crc ^= b
    return crc


def packet(tag, joint0=DEFAULT_JOINT0, *, bad_crc=False):
    """One packet whose head byte 5 is `tag`.

    joint0 is (x, y, z, state), or None for a packet without a body (all 23
    joints zero). Every other joint is zero.
    """
    joints = bytearray(JOINT_COUNT * 13)
    if joint0 is not None:
        struct.pack_into("<fffB", joints, 0, *joint0)
    crc = xor_checksum(joints)
    if bad_crc:
        crc ^= 0x5A
    head = bytes([7, 7, 7, 7, 7, tag])
    return bytes([0xAB]) + struct.pack("<h", 0x1234) + head + bytes(joints) + bytes([crc, 0xCD])


def no_body(tag):
    return packet(tag, None)


def frame_of(tag):
    """The frame group of packet(tag) with the default joint 0."""
    t = chr(48 + tag)
    return (f"{t},0.5,-0.25,2,2" + f"/{t},0,0,0,0" * 22).encode("latin-1")


def empty_group(tag):
    """The frame group of a packet without a body, when view-all includes it."""
    t = chr(48 + tag)
    return "/".join([f"{t},0,0,0,0"] * JOINT_COUNT).encode("latin-1")


def record_of(datagram):
    """The Log.dat record of a captured datagram: its bytes, zero-filled to 2480."""
    head = datagram[:RECORD_SIZE]
    return head + bytes(RECORD_SIZE - len(head))


# One packet with a body: tag 1, joint 0 = (0.5, -0.25, 2.0, state 2).
ONE_BODY = packet(1)
ONE_BODY_FRAME = b"1,0.5,-0.25,2,2" + b"/1,0,0,0,0" * 22

# Two bodies: ONE_BODY, then tag 2 with joint 0 = (0.1234, 1.1, -0.5, 1).
TWO_BODIES = ONE_BODY + packet(2, (0.1234, 1.1, -0.5, 1))
TWO_BODIES_FRAME = (ONE_BODY_FRAME + b"^" + b"2,0.123400002717972,1.10000002384186,-0.5,1"
                  + b"/2,0,0,0,0" * 22)
