#!/usr/bin/env python3
"""End-to-end tests of the built relay as a service sees it: its state on
request (`mirant --status`).

    python3 tests/e2e/service_e2e.py --mirant build/bin/mirant [unittest arguments]

Like relay_e2e.py, the script moves itself into a network namespace of its own
first and exits with 77 (skipped) when it cannot.
"""

import argparse
import os
import subprocess
import sys
import unittest

from mirant_harness import (LOCALHOST, PEER_HOST, Mirant, UdpSender, UdpSink,
                            enter_private_network, ini_text, poll_file_size)
from skeleton_packets import RECORD_SIZE, frame_of, packet

BINARY = None  # set from --mirant

SKELETON, PEER = 7500, 7499
FRAMES, PEER_FRAMES = 8090, 8091
# --status waits up to ten seconds for its answer.
STATUS_TIMEOUT = 30.0


def status_lines(text):
    """The answer as {name: value}, after its title line."""
    lines = text.splitlines()
    assert lines and lines[0].startswith("Mirant v"), text
    return dict(line.split(": ", 1) for line in lines[1:])


class ServiceCase(unittest.TestCase):
    def run_status(self, exe=None):
        return subprocess.run([exe or BINARY, "--status"], capture_output=True,
                              timeout=STATUS_TIMEOUT)

    def sink(self, host, port, reuse=False):
        s = UdpSink(host, port, reuse)
        self.addCleanup(s.close)
        return s


class StatusTest(ServiceCase):
    def test_status_reports_traffic_addresses_and_switches(self):
        app = Mirant(BINARY, ini_text(contents=LOCALHOST, other=PEER_HOST, msg="127.0.0.3"),
                     ["--no-skip", "--save", "--view-all"])
        self.addCleanup(app.dispose)
        app.wait_started()
        frames = self.sink(LOCALHOST, FRAMES)
        peer_frames = self.sink(LOCALHOST, PEER_FRAMES)
        peer = self.sink(PEER_HOST, PEER, reuse=True)
        tx = UdpSender()
        self.addCleanup(tx.close)

        # Each datagram is counted before its frame goes out: once the frames
        # are here, the counters hold them.
        sent = 7
        for tag in range(1, sent + 1):
            tx.send(SKELETON, packet(tag))
        self.assertEqual([frames.recv() for _ in range(sent)],
                         [frame_of(tag) for tag in range(1, sent + 1)])
        self.assertEqual(len([peer.recv() for _ in range(sent)]), sent)
        # Two peer datagrams, kept in Log.dat while Save is on.
        for tag in (1, 2):
            tx.send(PEER, packet(tag))
            self.assertEqual(peer_frames.recv(), frame_of(tag))
        self.assertEqual(len(poll_file_size(app.path("Log.dat"), 2 * RECORD_SIZE)),
                         2 * RECORD_SIZE)

        # A copy of the program asks while the relay holds the instance lock.
        result = self.run_status(app.exe)
        self.assertEqual(result.returncode, 0, result.stderr.decode(errors="replace"))
        self.assertEqual(result.stderr, b"")
        text = result.stdout.decode()
        self.assertEqual(text.splitlines()[0], "Mirant v1.7.0.14")
        lines = status_lines(text)
        expected = {
            "pid": str(app.proc.pid),
            "endpoints": "UDP 7500 up, UDP 7502 up, UDP 7499 up, UDP 7498 up, UDP 7497 up, "
                         "TCP 7512 up",
            "received": str(sent),
            "forwarded": str(sent),
            "7502 received": "0",
            "messages sent": "0",
            "messages received": "0",
            "contents": LOCALHOST,
            "peer relay": PEER_HOST,
            "message server": "127.0.0.3",
            "save": "on",
            "skip": "off",
            "view all": "on",
            "Log.dat": f"{2 * RECORD_SIZE} bytes (2 records)",
        }
        for name, value in expected.items():
            self.assertEqual(lines.get(name), value, f"{name} in:\n{text}")
        self.assertRegex(lines["uptime"], r"^\d+ s \(\d+d \d\d:\d\d:\d\d\)$")
        self.assertRegex(lines["per second"], r"^\d+$")

        # Asking changed nothing: the relay still runs and ends cleanly.
        self.assertIsNone(app.proc.poll())
        self.assertEqual(app.stop(), 0)

    def test_status_without_a_running_instance_fails(self):
        result = self.run_status()
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stdout, b"")
        self.assertEqual(result.stderr, b"mirant: Mirant is not running\n")


def main():
    global BINARY
    parser = argparse.ArgumentParser(add_help=False)
    parser.add_argument("--mirant", required=True, help="the built program")
    args, rest = parser.parse_known_args()
    BINARY = os.path.abspath(args.mirant)
    enter_private_network(__file__, sys.argv[1:])
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)


if __name__ == "__main__":
    main()
