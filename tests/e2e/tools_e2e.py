#!/usr/bin/env python3
"""End-to-end tests of the operator tools with the built relay, in a network
namespace of the run's own.

    python3 tests/e2e/tools_e2e.py --mirant build/bin/mirant \
        --sender build/bin/mirant-sender --frames build/bin/mirant-frames

mirant-frames stands where the contents application would (127.0.0.1:8090,
8091, 8092); mirant-sender feeds the relay, or the monitor directly. Every
tool run is bounded by its own options and by a timeout here.
"""

import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

from mirant_harness import (LOCALHOST, WAIT_TIMEOUT, Mirant, run_tests, ini_text,
                            poll_file_size)
from skeleton_packets import (ONE_BODY_FRAME, RECORD_SIZE, TWO_BODIES_FRAME, empty_group,
                              frame_of)

MIRANT = SENDER = FRAMES = None  # set from the command line

SKELETON, PEER = 7500, 7499
FRAME_PORT, PEER_FRAME_PORT = 8090, 8091
RUN_TIMEOUT = 60
TIMED_OUT = 3  # mirant-frames --check: the time ran out first


def udp_ports_bound():
    """The local UDP ports something is bound to (this namespace only)."""
    ports = set()
    with open("/proc/net/udp", encoding="ascii") as f:
        next(f)
        for line in f:
            ports.add(int(line.split()[1].split(":")[1], 16))
    return ports


class Monitor:
    """mirant-frames --check N, saving what reaches its frame port."""

    def __init__(self, count, save, ports=None, timeout=30):
        args = [FRAMES, "--bind", LOCALHOST, "--check", str(count), "--timeout", str(timeout),
                "--save", save, "--quiet"]
        if ports:
            args += ["--ports", ",".join(str(p) for p in ports)]
        self.proc = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        first = ports[0] if ports else FRAME_PORT
        deadline = time.monotonic() + WAIT_TIMEOUT
        while first not in udp_ports_bound():
            if self.proc.poll() is not None or time.monotonic() > deadline:
                raise AssertionError("mirant-frames did not start listening: " + self.finish()[2])
            time.sleep(0.02)

    def finish(self):
        """Waits for the check to end; returns (exit code, stdout, stderr)."""
        try:
            out, err = self.proc.communicate(timeout=RUN_TIMEOUT)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            out, err = self.proc.communicate()
        return self.proc.returncode, out.decode(errors="replace"), err.decode(errors="replace")


def send(*args):
    done = subprocess.run([SENDER, "--quiet", *args], capture_output=True, timeout=RUN_TIMEOUT)
    if done.returncode != 0:
        raise AssertionError(f"mirant-sender {' '.join(args)} exited {done.returncode}: "
                             + done.stderr.decode(errors="replace"))
    return done.stdout.decode()


def read(path):
    with open(path, "rb") as f:
        return f.read()


class ToolsTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="mirant-tools-e2e-")
        self.addCleanup(shutil.rmtree, self.folder, True)

    def path(self, name):
        return os.path.join(self.folder, name)

    def relay(self):
        """A relay with Save on and Skip off that forwards to no peer."""
        app = Mirant(MIRANT, ini_text(other="0.0.0.0"), ["--save", "--no-skip"])
        self.addCleanup(app.dispose)
        app.wait_started()
        return app

    def stop(self, app):
        self.assertEqual(app.stop(), 0)

    def assertChecked(self, monitor, count):
        code, out, err = monitor.finish()
        self.assertEqual(code, 0, out + err)
        return out

    def test_synthetic_bodies_reach_the_monitor_as_the_relay_encodes_them(self):
        count = 90
        app = self.relay()
        monitor = Monitor(count, self.path("seen.txt"))
        summary = send("--count", str(count), "--rate", "300", "--bodies", "3", "--seed", "4")
        self.assertIn(f"sent {count} datagrams", summary)
        self.assertChecked(monitor, count)
        self.stop(app)
        seen = read(self.path("seen.txt"))
        self.assertEqual(seen.count(b"\r\n"), count)
        self.assertEqual(seen, read(app.path("log.txt")))
        self.assertEqual(seen.split(b"\r\n")[0].count(b"^"), 2, "three bodies in a frame")

    def test_a_replayed_capture_gives_the_captured_frames_again(self):
        """Run 1 captures what the sender sends to the peer port; run 2 replays
        that Log.dat to a fresh relay. The peer frames (8091, the monitor's
        frame port here) and the captures of both runs are the same bytes."""
        count = 60
        to_peer = ["--to", f"{LOCALHOST}:{PEER}", "--rate", "300"]
        sources = [["--count", str(count), "--bodies", "2", "--seed", "8"],
                   ["--replay", self.path("Log1.dat")]]
        for run, source in enumerate(sources, 1):
            app = self.relay()
            monitor = Monitor(count, self.path(f"seen{run}.txt"), ports=[PEER_FRAME_PORT])
            send(*source, *to_peer)
            self.assertChecked(monitor, count)
            captured = poll_file_size(app.path("Log.dat"), count * RECORD_SIZE)
            self.assertEqual(len(captured), count * RECORD_SIZE)
            self.stop(app)
            shutil.copy(app.path("Log.dat"), self.path(f"Log{run}.dat"))
        first = read(self.path("seen1.txt"))
        self.assertEqual(first.count(b"\r\n"), count)
        self.assertEqual(read(self.path("seen2.txt")), first)
        self.assertEqual(read(self.path("Log2.dat")), read(self.path("Log1.dat")))

    def test_replayed_frames_reproduce_log_txt(self):
        frames = [ONE_BODY_FRAME, TWO_BODIES_FRAME, b"", frame_of(3) + b"^",
                  empty_group(0xB9 - 48), ONE_BODY_FRAME]
        log = self.path("log.txt")
        with open(log, "wb") as f:
            f.write(b"".join(frame + b"\r\n" for frame in frames))
        monitor = Monitor(len(frames), self.path("seen.txt"))
        self.assertIn(f"sent {len(frames)} datagrams", send("--replay-frames", log, "--rate", "100"))
        self.assertChecked(monitor, len(frames))
        self.assertEqual(read(self.path("seen.txt")), read(log))

    def test_check_fails_on_a_malformed_frame_and_on_the_time(self):
        bad = ONE_BODY_FRAME + b"/1,0,0,0,0"  # a 24th joint
        log = self.path("bad.txt")
        with open(log, "wb") as f:
            f.write(ONE_BODY_FRAME + b"\r\n" + bad + b"\r\n")
        monitor = Monitor(5, self.path("seen.txt"))
        send("--replay-frames", log)
        code, _, err = monitor.finish()
        self.assertEqual(code, 1, err)
        self.assertIn("malformed frame on port 8090, at byte 235 (body 1, joint 22)", err)

        code, _, err = Monitor(5, self.path("none.txt"), timeout=0.5).finish()
        self.assertEqual(code, TIMED_OUT, err)
        self.assertIn("timed out", err)

    def test_a_fifo_in_place_of_a_file_is_refused_at_once(self):
        # Opening a FIFO waits for its other end, which never comes here.
        fifo = self.path("fifo")
        os.mkfifo(fifo)
        for args in ([SENDER, "--replay", fifo], [SENDER, "--replay-frames", fifo],
                     [FRAMES, "--bind", LOCALHOST, "--save", fifo, "--check", "1",
                      "--timeout", "30"]):
            with self.subTest(args=args[1:3]):
                done = subprocess.run(args, capture_output=True, timeout=RUN_TIMEOUT)
                err = done.stderr.decode(errors="replace")
                self.assertEqual(done.returncode, 1, err)
                self.assertIn(fifo + ": not a regular file", err)


def main():
    def use(programs):
        global MIRANT, SENDER, FRAMES
        MIRANT, SENDER, FRAMES = programs["mirant"], programs["sender"], programs["frames"]

    run_tests(__file__, ["mirant", "sender", "frames"], use)


if __name__ == "__main__":
    main()
