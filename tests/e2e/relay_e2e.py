#!/usr/bin/env python3
"""End-to-end tests of the built relay: real datagrams on loopback, in a network
namespace of the run's own.

    python3 tests/e2e/relay_e2e.py --mirant build/bin/mirant [unittest arguments]

The script moves itself into a fresh network namespace first (unshare -n as
root, unshare -r -n otherwise) and exits with 77 (skipped) when it cannot.
Each program under test is a copy of the binary alone in a temporary folder
with its own VortanSvr.ini, run with --headless so that its service log and
message log come out on standard error.

Where a test needs to show that something was NOT sent, it sends a valid
datagram after it through the same path and checks that this one arrives
first: each endpoint handles its datagrams in arrival order, so anything the
first datagram had caused would have come before.
"""

import gzip
import os
import re
import select
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest

from mirant_harness import (BIND_LINES, LOCALHOST, NO_OPTREK_LINE, PEER_HOST, START_TIMEOUT,
                            WAIT_TIMEOUT, Mirant, UdpSender, UdpSink, run_tests,
                            ini_text, poll_file_size)
from skeleton_packets import (ONE_BODY, ONE_BODY_FRAME, TWO_BODIES, TWO_BODIES_FRAME, PACKET_SIZE,
                              RECORD_SIZE, empty_group, frame_of, no_body, packet, record_of)

BINARY = None  # set from --mirant

LENGTH_ERROR = "▶ PACKET LENGTH 오류"
OTHER_LENGTH_ERROR = "▶ OTHER-PACKET LENGTH 오류"
CRC_ERROR = "▶ CRC 오류"
STOP_LINES = ["Wait.. UDP Server Closing..", "Server Closed", "Stop"]

SKELETON, PEER, RAW, MSG_OUT, MSG_IN, ECHO = 7500, 7499, 7502, 7498, 7497, 7512
FRAMES, PEER_FRAMES, MESSAGES = 8090, 8091, 8092

UNSET_PEER = "0.0.0.0"


def filler(count, seed=0):
    return bytes((seed + 7 * i) & 0xFF for i in range(count))


def eight_packets():
    return b"".join(packet(t) for t in range(1, 9))


EIGHT_FRAME = b"^".join(frame_of(t) for t in range(1, 9))


class MirantCase(unittest.TestCase):
    """Helpers for tests that run their own copy of the program."""

    def run_mirant(self, flags=(), **ini):
        app = Mirant(BINARY, ini_text(**ini), flags)
        self.addCleanup(app.dispose)
        app.wait_started()
        return app

    def sink(self, host, port, reuse=False):
        s = UdpSink(host, port, reuse)
        self.addCleanup(s.close)
        return s

    def sender(self):
        tx = UdpSender()
        self.addCleanup(tx.close)
        return tx

    def assertInOrder(self, lines, expected):
        for text in expected:
            self.assertIn(text, lines)
        positions = [lines.index(text) for text in expected]
        self.assertEqual(positions, sorted(positions), "out of order in:\n" + "\n".join(lines))


class RelayTest(MirantCase):
    """One running copy with Skip off, peer relay and message server on 127.0.0.2."""

    @classmethod
    def setUpClass(cls):
        cls.app = Mirant(BINARY, ini_text(other=PEER_HOST, msg=PEER_HOST), ["--no-skip"])
        cls.addClassCleanup(cls.app.dispose)
        cls.app.wait_started()
        cls.contents = {}
        for port in (FRAMES, PEER_FRAMES, MESSAGES):
            cls.contents[port] = UdpSink(LOCALHOST, port)
            cls.addClassCleanup(cls.contents[port].close)
        # The program holds 0.0.0.0:7499 and 0.0.0.0:7497 with address reuse;
        # these exact-address sinks take what it sends to the peer relay and
        # to the message server.
        cls.peer = UdpSink(PEER_HOST, PEER, reuse=True)
        cls.addClassCleanup(cls.peer.close)
        cls.msg_server = UdpSink(PEER_HOST, MSG_IN, reuse=True)
        cls.addClassCleanup(cls.msg_server.close)
        cls.tx = UdpSender()
        cls.addClassCleanup(cls.tx.close)

    @classmethod
    def tearDownClass(cls):
        code = cls.app.stop()
        if code != 0:
            raise AssertionError(f"exit code {code} after SIGTERM")

    def fresh(self):
        """Empties every sink; returns the log position from which to look."""
        for s in [*self.contents.values(), self.peer, self.msg_server]:
            s.drain()
        return self.app.log.mark()

    def assert_skeleton_path_clear(self, tag=9):
        """The next 7500 datagram is the first to reach the contents and the peer."""
        datagram = packet(tag)
        self.tx.send(SKELETON, datagram)
        self.assertEqual(self.contents[FRAMES].recv(), frame_of(tag))
        self.assertEqual(self.peer.recv(), datagram)

    def assert_peer_path_clear(self, tag=9):
        self.tx.send(PEER, packet(tag))
        self.assertEqual(self.contents[PEER_FRAMES].recv(), frame_of(tag))

    # -- skeleton ingress, 7500 -------------------------------------------------

    def test_one_and_two_bodies_reach_contents_and_peer(self):
        self.assertEqual(ONE_BODY[308], 0x43)
        self.assertEqual(len(ONE_BODY_FRAME), 235)
        for name, datagram, frame in [("one packet", ONE_BODY, ONE_BODY_FRAME),
                                      ("two packets", TWO_BODIES, TWO_BODIES_FRAME)]:
            with self.subTest(name):
                self.fresh()
                self.tx.send(SKELETON, datagram)
                self.assertEqual(self.contents[FRAMES].recv(), frame)
                self.assertEqual(self.peer.recv(), datagram)

    def test_every_datagram_is_processed_without_skip(self):
        self.fresh()
        tags = [1, 2, 3, 4, 5]
        for tag in tags:
            self.tx.send(SKELETON, packet(tag))
        self.assertEqual([self.contents[FRAMES].recv() for _ in tags],
                         [frame_of(tag) for tag in tags])

    def test_trailing_bytes_are_forwarded_whole(self):
        cases = [("619 bytes", packet(3) + filler(309), frame_of(3)),
                 ("2789 bytes", eight_packets() + filler(309, 5), EIGHT_FRAME)]
        for name, datagram, frame in cases:
            with self.subTest(name):
                self.fresh()
                self.tx.send(SKELETON, datagram)
                self.assertEqual(self.contents[FRAMES].recv(), frame)
                self.assertEqual(self.peer.recv(), datagram)

    def test_wrong_lengths_are_logged_and_dropped(self):
        for size in (0, 309, 2790):
            with self.subTest(size=size):
                mark = self.fresh()
                self.tx.send(SKELETON, (packet(1) * 9)[:size])
                self.app.log.wait_line(LENGTH_ERROR, mark)
                self.assert_skeleton_path_clear()

    def test_bad_checksum_drops_the_whole_datagram(self):
        mark = self.fresh()
        self.tx.send(SKELETON, packet(1) + packet(2, bad_crc=True) + packet(3))
        self.app.log.wait_line(CRC_ERROR, mark)
        self.assert_skeleton_path_clear()

    def test_datagram_without_body_sends_nothing(self):
        self.fresh()
        self.tx.send(SKELETON, no_body(1) + no_body(2))
        self.assert_skeleton_path_clear()

    def test_oversized_datagrams_are_reported_and_dropped(self):
        mark = self.fresh()
        # 8192 bytes still fit the read: 26 packets, a length error.
        self.tx.send(SKELETON, bytes(8192))
        mark = self.app.log.wait_line(LENGTH_ERROR, mark) + 1
        self.tx.send(SKELETON, bytes(8193))
        report = self.app.log.wait_for(lambda line: not line.startswith("▷"), mark,
                                       what="a report of the 8193-byte datagram")
        self.assertNotEqual(self.app.log.lines(report)[0], LENGTH_ERROR)
        self.assert_skeleton_path_clear()

        mark = self.app.log.mark()
        self.tx.send(PEER, bytes(8193))
        self.app.log.wait_for(lambda line: line.startswith("Other : "), mark,
                              what="'Other : ' and the failure")
        self.assert_peer_path_clear()

    # -- peer ingress 7499, raw relay 7502 --------------------------------------

    def test_peer_ingress_sends_frames_to_8091(self):
        cases = [("one packet", ONE_BODY, ONE_BODY_FRAME),
                 ("400 bytes", ONE_BODY + filler(90), ONE_BODY_FRAME),
                 ("2789 bytes", eight_packets() + filler(309), EIGHT_FRAME),
                 ("last packet without body", packet(1) + no_body(2), frame_of(1) + b"^"),
                 ("no packet with a body", no_body(1) + no_body(2), b"")]
        for name, datagram, frame in cases:
            with self.subTest(name):
                self.fresh()
                self.tx.send(PEER, datagram)
                self.assertEqual(self.contents[PEER_FRAMES].recv(), frame)

    def test_peer_ingress_errors_are_logged_and_dropped(self):
        five_third_bad = b"".join(packet(t, bad_crc=(t == 3)) for t in range(1, 6))
        cases = [(b"", OTHER_LENGTH_ERROR),
                 (ONE_BODY[:309], OTHER_LENGTH_ERROR),
                 (packet(1) * 9, OTHER_LENGTH_ERROR),
                 (five_third_bad, CRC_ERROR)]
        for datagram, line in cases:
            with self.subTest(size=len(datagram), line=line):
                mark = self.fresh()
                self.tx.send(PEER, datagram)
                self.app.log.wait_line(line, mark)
                self.assert_peer_path_clear()

    def test_raw_relay_forwards_unchanged(self):
        self.fresh()
        payloads = [b"", b"hello", ONE_BODY, filler(2048), filler(8192, 3)]
        for payload in payloads:
            self.tx.send(RAW, payload)
        self.assertEqual([self.contents[PEER_FRAMES].recv() for _ in payloads], payloads)

    # -- message relays 7498 -> MSGSVR:7497, 7497 -> CONTENTS:8092 ---------------

    def message_routes(self):
        return [(MSG_OUT, self.msg_server, "▷ Send :"),
                (MSG_IN, self.contents[MESSAGES], "▶ Recv :")]

    def test_messages_are_relayed_unchanged(self):
        # The log shows the bytes up to the first zero, read as UTF-8 when
        # they are valid UTF-8 and as ISO-8859-1 otherwise.
        messages = [(b"HELLO", "HELLO"), (b"AB\0CD", "AB"),
                    (b"caf\xe9", "café"), ("안녕".encode(), "안녕")]
        for port, sink, prefix in self.message_routes():
            for payload, shown in messages:
                with self.subTest(port=port, payload=payload):
                    mark = self.fresh()
                    self.tx.send(port, payload)
                    self.assertEqual(sink.recv(), payload)
                    self.app.log.wait_line(prefix + shown, mark)

    def test_empty_messages_are_ignored(self):
        for port, sink, prefix in self.message_routes():
            with self.subTest(port=port):
                mark = self.fresh()
                self.tx.send(port, b"")
                self.tx.send(port, b"NEXT")
                self.assertEqual(sink.recv(), b"NEXT")
                first = self.app.log.wait_for(lambda line: line.startswith(prefix), mark)
                self.assertEqual(self.app.log.lines(first)[0], prefix + "NEXT")

    # -- TCP line echo 7512 -----------------------------------------------------

    def echo_connection(self):
        conn = socket.create_connection((LOCALHOST, ECHO), timeout=WAIT_TIMEOUT)
        self.addCleanup(conn.close)
        return conn

    def read_at_least(self, conn, count):
        got = b""
        for _ in range(count + 1):
            if len(got) >= count:
                break
            chunk = conn.recv(65536)
            if not chunk:
                break
            got += chunk
        return got

    def test_tcp_echo(self):
        cases = [(b"ABC\r\n", b"ABC\r\n"),
                 (b"ABC\n", b"ABC\r\n"),
                 (b"\n", b"\r\n"),
                 (b"A\xe9B\n", b"A?B\r\n"),
                 (b"ONE\r\nTWO\n", b"ONE\r\nTWO\r\n"),
                 (b"X" * 16384 + b"\n", b"X" * 16384 + b"\r\n"),
                 (b"X" * 16383 + b"\r\n", b"X" * 16383 + b"\r\n")]
        for sent, expected in cases:
            with self.subTest(sent=sent[:12], size=len(sent)):
                conn = self.echo_connection()
                conn.sendall(sent)
                self.assertEqual(self.read_at_least(conn, len(expected)), expected)

    def test_tcp_overlong_line_closes_connection(self):
        # At most 16384 bytes may stand before the LF, a CR among them.
        for sent in (b"X" * 16385, b"X" * 16384 + b"\r\n"):
            with self.subTest(size=len(sent)):
                conn = self.echo_connection()
                try:
                    conn.sendall(sent)
                    reply = conn.recv(65536)
                except (ConnectionResetError, BrokenPipeError):
                    reply = b""
                except socket.timeout:
                    self.fail("the connection stayed open")
                self.assertEqual(reply, b"")

    # -- single instance ----------------------------------------------------------

    def test_second_instance_exits_at_once(self):
        second = Mirant(BINARY, ini_text(other=PEER_HOST, msg=PEER_HOST), ["--no-skip"])
        self.addCleanup(second.dispose)
        self.assertEqual(second.wait_exit(), 0)
        for line in BIND_LINES:
            self.assertNotIn(line, second.log.lines())
        self.fresh()
        self.assert_skeleton_path_clear()


class SkipRuleTest(MirantCase):
    def test_every_third_datagram_of_valid_length_is_processed(self):
        app = self.run_mirant(other=UNSET_PEER)
        frames = self.sink(LOCALHOST, FRAMES)
        tx = self.sender()
        mark = app.log.mark()
        # Short datagrams do not count; a datagram with a bad checksum does,
        # since the checksum is tested only for the datagrams the rule lets pass.
        sequence = [packet(1), packet(2), ONE_BODY[:309], packet(3), packet(4), packet(5),
                    packet(6, bad_crc=True), packet(7), packet(8), packet(9), packet(10),
                    packet(11), packet(12)]
        for datagram in sequence:
            tx.send(SKELETON, datagram)
        self.assertEqual(frames.recv_until(frame_of(12)),
                         [frame_of(3), frame_of(9), frame_of(12)])
        app.log.wait_line(CRC_ERROR, mark)
        app.log.wait_line(LENGTH_ERROR, mark)


class PeerAddressTest(MirantCase):
    def test_own_address_as_peer_loops_back_to_8091(self):
        self.run_mirant(["--no-skip"], other=LOCALHOST)
        frames, peer_frames = self.sink(LOCALHOST, FRAMES), self.sink(LOCALHOST, PEER_FRAMES)
        self.sender().send(SKELETON, ONE_BODY)
        self.assertEqual(frames.recv(), ONE_BODY_FRAME)
        self.assertEqual(peer_frames.recv(), ONE_BODY_FRAME)

    def test_unset_peer_gets_nothing(self):
        # Linux delivers datagrams addressed to 0.0.0.0 to the local host, so a
        # forward would come back through 7499 and show on 8091.
        self.run_mirant(["--no-skip"], other=UNSET_PEER)
        frames, peer_frames = self.sink(LOCALHOST, FRAMES), self.sink(LOCALHOST, PEER_FRAMES)
        tx = self.sender()
        for tag in (1, 2):
            tx.send(SKELETON, packet(tag))
            self.assertEqual(frames.recv(), frame_of(tag))
        tx.send(PEER, packet(3))
        self.assertEqual(peer_frames.recv(), frame_of(3))


class ViewAllTest(MirantCase):
    def test_packets_without_body_enter_the_frame(self):
        self.run_mirant(["--no-skip", "--view-all"], other=UNSET_PEER)
        frames, peer_frames = self.sink(LOCALHOST, FRAMES), self.sink(LOCALHOST, PEER_FRAMES)
        tx = self.sender()
        tx.send(SKELETON, no_body(0))
        self.assertEqual(frames.recv(), empty_group(0))
        tx.send(PEER, packet(1) + no_body(2))
        self.assertEqual(peer_frames.recv(), frame_of(1) + b"^" + empty_group(2))


class CaptureFilesTest(MirantCase):
    def test_save_keeps_peer_records_and_writes_frames_at_stop(self):
        app = self.run_mirant(["--no-skip", "--save"], other=UNSET_PEER)
        frames, peer_frames = self.sink(LOCALHOST, FRAMES), self.sink(LOCALHOST, PEER_FRAMES)
        tx = self.sender()

        tx.send(PEER, packet(1))
        self.assertEqual(peer_frames.recv(), frame_of(1))
        with_tail = packet(2) + filler(90, 1)
        tx.send(PEER, with_tail)
        self.assertEqual(peer_frames.recv(), frame_of(2))
        mark = app.log.mark()
        tx.send(PEER, packet(9, bad_crc=True))
        app.log.wait_line(CRC_ERROR, mark)
        # Datagrams on 7500 reach log.txt but never Log.dat.
        tx.send(SKELETON, packet(3))
        self.assertEqual(frames.recv(), frame_of(3))
        tx.send(SKELETON, no_body(0))
        tx.send(SKELETON, packet(4))
        self.assertEqual(frames.recv(), frame_of(4))
        tx.send(PEER, packet(5))
        self.assertEqual(peer_frames.recv(), frame_of(5))

        records = [record_of(packet(1)), record_of(with_tail), record_of(packet(5))]
        log_dat = poll_file_size(app.path("Log.dat"), 3 * RECORD_SIZE)
        self.assertEqual(len(log_dat), 3 * RECORD_SIZE)
        self.assertEqual(log_dat[RECORD_SIZE + PACKET_SIZE:RECORD_SIZE + PACKET_SIZE + 90],
                         filler(90, 1))
        self.assertEqual(log_dat, b"".join(records))

        mark = app.log.mark()
        self.assertEqual(app.stop(), 0)
        self.assertInOrder(app.log.lines(mark), ["Save Log.txt", *STOP_LINES])
        with open(app.path("log.txt"), "rb") as f:
            self.assertEqual(f.read(), b"".join(
                line + b"\r\n"
                for line in [frame_of(1), frame_of(2), frame_of(3), b"", frame_of(4), frame_of(5)]))


class LogDatRotationTest(MirantCase):
    """Log.dat can be renamed away while the relay runs (as logrotate does):
    each record is appended to whatever file is named Log.dat then, so the
    next record starts a fresh file and none is lost or split."""

    ROTATION = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                            "packaging", "mirant.logrotate.in")

    def start_capturing(self):
        app = self.run_mirant(["--no-skip", "--save"], other=UNSET_PEER)
        return app, self.sink(LOCALHOST, PEER_FRAMES), self.sender()

    @staticmethod
    def numbered(i):
        """A peer datagram of its own for each i: its record tells it apart."""
        return packet(1 + i % 8, (float(i), -0.25, 2.0, 2))

    def capture(self, tx, peer_frames, i):
        """Sends datagram i and waits until the relay has sent its frame (the
        record is appended right after)."""
        tx.send(PEER, self.numbered(i))
        peer_frames.recv()

    def records_in(self, files, count):
        """The records of `files`, read once they hold `count` in all."""
        deadline = time.monotonic() + WAIT_TIMEOUT
        while True:
            contents = []
            for name in files:
                with open(name, "rb") as f:
                    contents.append(f.read())
            if sum(map(len, contents)) >= count * RECORD_SIZE or time.monotonic() > deadline:
                break
            time.sleep(0.05)
        for name, content in zip(files, contents):
            self.assertEqual(len(content) % RECORD_SIZE, 0, f"{name} holds a torn record")
        return b"".join(contents)

    def test_the_next_datagram_after_a_rename_starts_a_fresh_log_dat(self):
        app, peer_frames, tx = self.start_capturing()
        log_dat = app.path("Log.dat")
        self.capture(tx, peer_frames, 0)
        self.assertEqual(poll_file_size(log_dat, RECORD_SIZE), record_of(self.numbered(0)))
        os.rename(log_dat, log_dat + ".1")
        self.assertFalse(os.path.exists(log_dat))

        self.capture(tx, peer_frames, 1)
        self.assertEqual(poll_file_size(log_dat, RECORD_SIZE), record_of(self.numbered(1)))
        with open(log_dat + ".1", "rb") as f:
            self.assertEqual(f.read(), record_of(self.numbered(0)))
        self.assertEqual(app.stop(), 0)
        self.assertFalse([line for line in app.log.lines() if line.startswith("Other : ")])

    def test_renames_while_records_arrive_lose_and_split_none(self):
        app, peer_frames, tx = self.start_capturing()
        log_dat = app.path("Log.dat")
        count = 300
        renamed = []
        for i in range(count):
            self.capture(tx, peer_frames, i)
            if i % 7 == 3:
                # Right after the frame: the append of this record may be
                # under way, or not yet begun. The records before it are in.
                renamed.append(f"{log_dat}.{len(renamed) + 1}")
                os.rename(log_dat, renamed[-1])

        files = renamed + ([log_dat] if os.path.exists(log_dat) else [])
        captured = self.records_in(files, count)
        self.assertEqual(captured, b"".join(record_of(self.numbered(i)) for i in range(count)))
        self.assertEqual(app.stop(), 0)
        self.assertFalse([line for line in app.log.lines() if line.startswith("Other : ")])

    def test_the_packaged_rotation_renames_and_compresses_a_rotation_later(self):
        if shutil.which("logrotate") is None:
            self.skipTest("no logrotate (scripts/install-deps.sh installs it)")
        app, peer_frames, tx = self.start_capturing()
        log_dat = app.path("Log.dat")
        with open(self.ROTATION, encoding="utf-8") as f:
            rules = f.read()
        self.assertIn("@MIRANT_DATA_DIR@/Log.dat {", rules)
        config = app.path("rotation.conf")
        with open(config, "w", encoding="utf-8") as f:
            f.write(rules.replace("@MIRANT_DATA_DIR@/Log.dat", log_dat))
        state = app.path("rotation.state")

        def rotate():
            done = subprocess.run(["logrotate", "--force", "--state", state, config],
                                  capture_output=True, text=True, timeout=30)
            self.assertEqual(done.returncode, 0, done.stderr)

        self.capture(tx, peer_frames, 0)
        poll_file_size(log_dat, RECORD_SIZE)
        rotate()
        self.capture(tx, peer_frames, 1)
        poll_file_size(log_dat, RECORD_SIZE)
        rotate()
        self.capture(tx, peer_frames, 2)
        poll_file_size(log_dat, RECORD_SIZE)
        # The rotation before last is compressed only now; the last is not yet.
        self.assertEqual(sorted(n for n in os.listdir(app.folder) if n.startswith("Log.dat")),
                         ["Log.dat", "Log.dat.1", "Log.dat.2.gz"])
        with gzip.open(log_dat + ".2.gz", "rb") as f:
            oldest = f.read()
        with open(log_dat + ".1", "rb") as f:
            middle = f.read()
        self.assertEqual(oldest + middle + poll_file_size(log_dat, RECORD_SIZE),
                         b"".join(record_of(self.numbered(i)) for i in range(3)))
        self.assertEqual(app.stop(), 0)


class ConfigurationThatCannotBeMadeTest(MirantCase):
    def test_a_folder_in_place_of_the_ini_costs_the_ini_only(self):
        def folder_in_place(folder):
            ini = os.path.join(folder, "VortanSvr.ini")
            os.remove(ini)
            os.mkdir(ini)

        app = Mirant(BINARY, "", ["--no-skip", "--save"], prepare=folder_in_place)
        self.addCleanup(app.dispose)
        app.wait_started()
        ini = app.path("VortanSvr.ini")
        self.assertIn(f"Cannot create {ini}: Is a directory; using the defaults for CONTENTS, "
                      "OTHERSVR and MSGSVR: 127.0.0.1", app.log.lines())
        # The rest of the start ran: peer datagrams are captured in Log.dat.
        peer_frames = self.sink(LOCALHOST, PEER_FRAMES)
        tx = self.sender()
        tx.send(PEER, packet(1))
        self.assertEqual(peer_frames.recv(), frame_of(1))
        self.assertEqual(poll_file_size(app.path("Log.dat"), RECORD_SIZE), record_of(packet(1)))
        self.assertEqual(app.stop(), 0)
        self.assertFalse([line for line in app.log.lines() if line.startswith("Other : ")])


class FramesAtTheFinalCloseTest(MirantCase):
    """A final close never loses the frames of a session silently: when log.txt
    cannot be saved they are kept in a file whose path is logged, and when even
    that fails the program says so and exits non-zero."""

    def send_frames(self, app, tags):
        frames = self.sink(LOCALHOST, FRAMES)
        tx = self.sender()
        for tag in tags:
            tx.send(SKELETON, packet(tag))
            self.assertEqual(frames.recv(), frame_of(tag))

    def read_only(self, folder):
        """Makes `folder` read-only, for root too, until the test ends."""
        steps = [["mount", "--bind", folder, folder],
                 ["mount", "-o", "remount,bind,ro", folder, folder]]
        for step in steps:
            if subprocess.run(step, capture_output=True).returncode != 0:
                self.skipTest("cannot mount a read-only folder here")
            if step is steps[0]:
                self.addCleanup(subprocess.run, ["umount", folder], capture_output=True)

    def test_frames_are_kept_when_log_txt_cannot_be_saved(self):
        app = self.run_mirant(["--no-skip", "--save"], other=UNSET_PEER)
        os.makedirs(os.path.join(app.path("log.txt"), "in-the-way"))
        self.send_frames(app, [1, 2, 3])

        mark = app.log.mark()
        self.assertEqual(app.stop(), 0)
        lines = app.log.lines(mark)
        self.assertInOrder(lines, ["Save Log.txt", *STOP_LINES])
        self.assertTrue(any(line.startswith("Cannot replace ") and "log.txt" in line
                            for line in lines), "\n".join(lines))
        kept = [line[len("Frames kept in "):] for line in lines
                if line.startswith("Frames kept in ")]
        self.assertEqual(len(kept), 1, "\n".join(lines))
        with open(kept[0], "rb") as f:
            self.assertEqual(f.read(), b"".join(frame_of(t) + b"\r\n" for t in [1, 2, 3]))

    def test_a_fifo_named_log_dat_holds_up_neither_frames_nor_the_close(self):
        app = self.run_mirant(["--no-skip", "--save"], other=UNSET_PEER)
        os.mkfifo(app.path("Log.dat"))
        peer_frames = self.sink(LOCALHOST, PEER_FRAMES)
        tx = self.sender()
        mark = app.log.mark()
        for tag in (1, 2):
            tx.send(PEER, packet(tag))
            self.assertEqual(peer_frames.recv(), frame_of(tag))
        app.log.wait_line(f"Other : Cannot open {app.path('Log.dat')}: not a regular file", mark)
        self.assertEqual(app.stop(), 0)

    def test_frames_that_cannot_be_kept_anywhere_end_with_a_failure(self):
        app = Mirant(BINARY, ini_text(other=UNSET_PEER), ["--no-skip", "--save"],
                     env=dict(os.environ, TMPDIR=os.path.join(tempfile.gettempdir(), "no-such")))
        self.addCleanup(app.dispose)
        app.wait_started()
        self.read_only(app.folder)
        self.send_frames(app, [4, 5])

        mark = app.log.mark()
        code = app.stop()
        lines = app.log.lines(mark)
        self.assertNotEqual(code, 0, "\n".join(lines))
        self.assertInOrder(lines, ["Save Log.txt", *STOP_LINES])
        self.assertTrue(any("2 frames missing from log.txt" in line for line in lines),
                        "\n".join(lines))


class LifecycleTest(MirantCase):
    def start_lines(self, app):
        """The lines of START: from the first bind line to the Optrek restart that
        follows it, without the restart's own lines."""
        first = app.log.wait_line(BIND_LINES[0], 0, START_TIMEOUT)
        app.wait_started()
        try:
            end = app.log.wait_line(NO_OPTREK_LINE, first) - first
        except AssertionError:
            end = None  # no restart line: take what came within the wait
        return [line for line in app.log.lines(first)[:end] if not line.startswith("▷")]

    def test_start_and_stop_lines_without_save(self):
        app = self.run_mirant(["--no-skip"], other=UNSET_PEER)
        self.assertEqual(self.start_lines(app), BIND_LINES)
        frames, peer_frames = self.sink(LOCALHOST, FRAMES), self.sink(LOCALHOST, PEER_FRAMES)
        tx = self.sender()
        tx.send(SKELETON, ONE_BODY)
        self.assertEqual(frames.recv(), ONE_BODY_FRAME)
        tx.send(PEER, ONE_BODY)
        self.assertEqual(peer_frames.recv(), ONE_BODY_FRAME)

        mark = app.log.mark()
        self.assertEqual(app.stop(), 0)
        stop = app.log.lines(mark)
        self.assertInOrder(stop, STOP_LINES)
        self.assertNotIn("Save Log.txt", stop)
        self.assertFalse(os.path.exists(app.path("Log.dat")))
        self.assertFalse(os.path.exists(app.path("log.txt")))

    def test_start_with_echo_port_taken(self):
        holder = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.addCleanup(holder.close)
        holder.bind(("0.0.0.0", ECHO))
        holder.listen()
        app = self.run_mirant(["--no-skip"], other=UNSET_PEER)
        lines = self.start_lines(app)
        self.assertEqual(lines[:4], BIND_LINES)
        self.assertEqual(len(lines), 5, "the four bind lines and one failure:\n" + "\n".join(lines))
        # The endpoints that came up before the failure keep working.
        frames = self.sink(LOCALHOST, FRAMES)
        self.sender().send(SKELETON, ONE_BODY)
        self.assertEqual(frames.recv(), ONE_BODY_FRAME)
        self.assertEqual(app.stop(), 0)


class PeerHostNameTest(MirantCase):
    """The peer relay given by a host name, and a peer that cannot be reached."""

    def hung_resolver(self):
        """Name look-ups that never answer: a name server on loopback that takes
        the queries and keeps silent, with the longest waits the resolver
        allows. Only this run's mount namespace sees the changed resolv.conf."""
        dns = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        dns.bind((LOCALHOST, 53))
        self.addCleanup(dns.close)
        conf = tempfile.NamedTemporaryFile("w", suffix=".conf", delete=False)
        conf.write(f"nameserver {LOCALHOST}\noptions timeout:30 attempts:5\n")
        conf.close()
        self.addCleanup(os.unlink, conf.name)
        subprocess.run(["mount", "--bind", conf.name, "/etc/resolv.conf"], check=True)
        self.addCleanup(subprocess.run, ["umount", "/etc/resolv.conf"], check=True)

    def test_a_peer_name_that_never_resolves_holds_up_neither_frames_nor_the_close(self):
        self.hung_resolver()
        app = self.run_mirant(["--no-skip"], other="peer.mirant-test")
        frames = self.sink(LOCALHOST, FRAMES)
        tx = self.sender()
        for tag in (1, 2, 3):
            tx.send(SKELETON, packet(tag))
            self.assertEqual(frames.recv(10.0), frame_of(tag))
        self.assertEqual(app.stop(), 0)

    def test_a_failing_peer_forward_is_one_line_not_one_per_datagram(self):
        # A broadcast address: the kernel refuses the send on the spot.
        app = self.run_mirant(["--no-skip"], other="255.255.255.255")
        frames = self.sink(LOCALHOST, FRAMES)
        tx = self.sender()
        mark = app.log.mark()
        for tag in range(1, 21):
            tx.send(SKELETON, packet(tag))
            self.assertEqual(frames.recv(), frame_of(tag))
        # The length error marks the end of the 20 datagrams in the log.
        tx.send(SKELETON, b"")
        end = app.log.wait_line(LENGTH_ERROR, mark)
        lines = app.log.lines(mark)[:end - mark]
        self.assertEqual(len(lines), 1, "\n".join(lines))
        self.assertTrue(lines[0].startswith("Cannot forward to the peer relay 255.255.255.255:7499: "),
                        lines[0])


class StalledStderrTest(MirantCase):
    """Standard error is a pipe whose reader stops reading."""

    DROPPED = re.compile(r"… (\d+) log lines dropped")

    def flood_messages(self, tx, seed):
        # Distinct lines (identical ones would be folded), well over what the
        # pipe and the program's own backlog hold.
        for i in range(10000):
            tx.send(MSG_OUT, f"{seed}-{i:06d} ".encode() + b"x" * 180)
            if i % 500 == 499:
                time.sleep(0.01)  # within a receive buffer capped at rmem_max

    def read_until(self, fd, pattern, timeout=30.0):
        text = b""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            ready, _, _ = select.select([fd], [], [], 0.2)
            if ready:
                chunk = os.read(fd, 1 << 16)
                if not chunk:
                    break
                text += chunk
                decoded = text.decode("utf-8", "replace")
                if pattern.search(decoded):
                    return decoded
        self.fail(f"no {pattern.pattern!r} in {len(text)} bytes of standard error")

    def start_stalled(self, flags=()):
        app = Mirant(BINARY, ini_text(), flags=flags, read_log=False)
        self.addCleanup(app.dispose)
        frames = self.sink(LOCALHOST, FRAMES)
        tx = self.sender()
        # Started: skeleton datagrams come through.
        deadline = time.monotonic() + START_TIMEOUT
        while True:
            tx.send(SKELETON, ONE_BODY)
            try:
                if frames.recv(0.2) == ONE_BODY_FRAME:
                    break
            except AssertionError:
                self.assertLess(time.monotonic(), deadline, "the relay did not start")
        return app, tx

    def test_a_stalled_stderr_holds_up_neither_requests_nor_the_close(self):
        app, tx = self.start_stalled()

        self.flood_messages(tx, "a")
        # Requests are handled on the UI thread: it is not stuck in a write.
        sent = subprocess.run([app.exe, "--send", "1226"], capture_output=True, timeout=60)
        self.assertEqual(sent.returncode, 0, sent.stderr.decode(errors="replace"))

        # Reading again: what could not be written is counted.
        text = self.read_until(app.proc.stderr.fileno(), self.DROPPED)
        self.assertIn(BIND_LINES[0], text)
        self.assertGreater(int(self.DROPPED.search(text).group(1)), 0)

        # Stalled again, the close still ends the program.
        self.flood_messages(tx, "b")
        app.proc.send_signal(signal.SIGTERM)
        self.assertEqual(app.wait_exit(30.0), 0)

    def test_junk_of_two_kinds_crowds_out_no_service_line(self):
        app, tx = self.start_stalled(["--no-skip"])
        # Bad datagrams of two kinds in turn, far more than the program's
        # backlog would hold as one line each, while nobody reads.
        short, bad = ONE_BODY[:309], packet(1, bad_crc=True)
        for i in range(60000):
            tx.send(SKELETON, short)
            tx.send(SKELETON, bad)
            if i % 250 == 249:
                time.sleep(0.01)  # within a receive buffer capped at rmem_max
        app.proc.send_signal(signal.SIGTERM)
        text = self.read_until(app.proc.stderr.fileno(), re.compile(r"^Stop$", re.M))
        lines = text.splitlines()
        for line in STOP_LINES:
            self.assertIn(line, lines)
        self.assertIsNone(self.DROPPED.search(text), text)
        self.assertLess(len(lines), 100, text)
        self.assertEqual(app.wait_exit(30.0), 0)


def main():
    def use(programs):
        global BINARY
        BINARY = programs["mirant"]

    run_tests(__file__, ["mirant"], use)


if __name__ == "__main__":
    main()
