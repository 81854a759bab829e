#!/usr/bin/env python3
"""End-to-end tests of the built relay as a service sees it: its state on
request (`mirant --status`), the readiness protocol of a Type=notify
service (NOTIFY_SOCKET), and a start that cannot bind its ports.

    python3 tests/e2e/service_e2e.py --mirant build/bin/mirant [unittest arguments]

Like relay_e2e.py, the script moves itself into a network namespace of its own
first and exits with 77 (skipped) when it cannot.
"""

import ctypes
import errno
import os
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest

from mirant_harness import (LOCALHOST, PEER_HOST, START_TIMEOUT, STOP_TIMEOUT, WAIT_TIMEOUT,
                            Mirant, UdpSender, UdpSink, control_socket_path, run_tests,
                            ini_text, poll_file_size)
from skeleton_packets import RECORD_SIZE, frame_of, packet

BINARY = None  # set from --mirant

SKELETON, PEER = 7500, 7499
UDP_PORTS = (7500, 7502, 7499, 7498, 7497)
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

    def manager(self, abstract):
        folder = tempfile.mkdtemp(prefix="mirant-e2e-manager-")
        self.addCleanup(os.rmdir, folder)
        m = ServiceManager(folder, abstract)
        self.addCleanup(m.close)
        if not abstract:
            self.addCleanup(os.unlink, m.address)
        return m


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


class CloseRequestTest(ServiceCase):
    """`mirant --send 1224` returns once the close is done, and says when the
    close had to give something up."""

    def send_close(self, exe):
        return subprocess.run([exe, "--send", "1224"], capture_output=True,
                              timeout=STATUS_TIMEOUT + STOP_TIMEOUT)

    def send_frame(self, tag):
        frames = self.sink(LOCALHOST, FRAMES)
        tx = UdpSender()
        self.addCleanup(tx.close)
        tx.send(SKELETON, packet(tag))
        self.assertEqual(frames.recv(), frame_of(tag))
        frames.close()

    def test_the_answer_comes_once_the_close_is_done(self):
        app = Mirant(BINARY, ini_text(other="0.0.0.0"), ["--no-skip", "--save"])
        self.addCleanup(app.dispose)
        app.wait_started()
        self.send_frame(1)

        sent = self.send_close(app.exe)
        # Right when the answer is in: the frame is in log.txt, the ports and
        # the instance are free, and a copy started now runs.
        self.assertEqual((sent.returncode, sent.stderr), (0, b""))
        with open(app.path("log.txt"), "rb") as f:
            self.assertEqual(f.read(), frame_of(1) + b"\r\n")
        self.assertEqual([port for port in UDP_PORTS if bind_fails(port)], [])
        again = Mirant(BINARY, ini_text(other="0.0.0.0"))
        self.addCleanup(again.dispose)
        again.wait_started()
        self.assertEqual(app.wait_exit(), 0)
        self.assertEqual(again.stop(), 0)

    def test_a_close_that_lost_frames_says_so(self):
        app = Mirant(BINARY, ini_text(other="0.0.0.0"), ["--no-skip", "--save"],
                     env=dict(os.environ, TMPDIR=os.path.join(tempfile.gettempdir(), "no-such")))
        self.addCleanup(app.dispose)
        app.wait_started()
        # Neither log.txt nor a file of its own can take the frames.
        for step in (["mount", "--bind", app.folder, app.folder],
                     ["mount", "-o", "remount,bind,ro", app.folder, app.folder]):
            if subprocess.run(step, capture_output=True).returncode != 0:
                self.skipTest("cannot mount a read-only folder here")
            if step[1] == "--bind":
                self.addCleanup(subprocess.run, ["umount", app.folder], capture_output=True)
        self.send_frame(2)

        sent = self.send_close(app.exe)
        self.assertEqual(sent.returncode, 1)
        self.assertEqual(sent.stderr,
                         b"mirant: frames of the session were lost (see the service log)\n")
        self.assertEqual(app.wait_exit(), 1)

    def test_clients_that_never_read_or_never_ask_hold_up_nobody(self):
        app = Mirant(BINARY, ini_text())
        self.addCleanup(app.dispose)
        app.wait_started()
        clients = []
        for i in range(64):
            client = socket.socket(socket.AF_UNIX, socket.SOCK_SEQPACKET)
            self.addCleanup(client.close)
            client.connect(control_socket_path())
            if i % 2 == 0:
                client.send(b"status\n")  # and never reads the answer
            clients.append(client)
        for request in (["--status"], ["--send", "1226"], ["--status"]):
            result = subprocess.run([app.exe, *request], capture_output=True,
                                    timeout=STATUS_TIMEOUT)
            self.assertEqual(result.returncode, 0, result.stderr.decode(errors="replace"))
        self.assertEqual(app.stop(), 0)


class ServiceManager:
    """The manager's end of NOTIFY_SOCKET: a datagram socket at a path, or at
    an abstract name when `abstract`."""

    def __init__(self, folder, abstract):
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        if abstract:
            name = f"mirant-e2e-notify-{os.getpid()}"
            self.sock.bind("\0" + name)
            self.address = "@" + name
        else:
            self.address = os.path.join(folder, "notify")
            self.sock.bind(self.address)

    def receive(self, timeout, skip_updates=False):
        """The next datagram; with `skip_updates`, the next one that is more
        than the watchdog's ping and the status line's update."""
        deadline = time.monotonic() + timeout
        while True:
            self.sock.settimeout(max(0.01, deadline - time.monotonic()))
            try:
                state = self.sock.recv(4096).decode()
            except socket.timeout:
                raise AssertionError(f"the service manager heard nothing within {timeout:.0f} s")
            if not skip_updates or not is_update(state):
                return state

    def quiet_for(self, seconds):
        """Whether nothing arrives for `seconds`."""
        self.sock.settimeout(seconds)
        try:
            self.sock.recv(4096)
            return False
        except socket.timeout:
            return True

    def close(self):
        self.sock.close()


def is_update(state):
    """Whether `state` only pings the watchdog or updates the status line."""
    return all(line.startswith(("WATCHDOG=1", "STATUS=7500: ", "STATUS=stopped; "))
               for line in state.splitlines())


class HeldThread:
    """Holds one thread of another process still (ptrace's interrupt, which
    stops that thread alone) until the block ends: a UI thread that hangs
    while the listener threads go on."""
    PTRACE_DETACH, PTRACE_SEIZE, PTRACE_INTERRUPT = 17, 0x4206, 0x4207
    WALL = 0x40000000

    def __init__(self, tid):
        self.tid = tid
        self.libc = ctypes.CDLL(None, use_errno=True)
        self.libc.ptrace.argtypes = [ctypes.c_long, ctypes.c_long, ctypes.c_void_p,
                                     ctypes.c_void_p]

    def __enter__(self):
        if self.libc.ptrace(self.PTRACE_SEIZE, self.tid, None, None) != 0:
            raise unittest.SkipTest(f"cannot trace: {os.strerror(ctypes.get_errno())}")
        self.libc.ptrace(self.PTRACE_INTERRUPT, self.tid, None, None)
        os.waitpid(self.tid, self.WALL)
        return self

    def __exit__(self, *exc):
        self.libc.ptrace(self.PTRACE_DETACH, self.tid, None, None)


def bind_fails(port):
    """Whether UDP `port` is taken: a socket without address reuse cannot bind it."""
    probe = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    try:
        probe.bind(("0.0.0.0", port))
        return False
    except OSError as e:
        if e.errno != errno.EADDRINUSE:
            raise
        return True
    finally:
        probe.close()


# Optrek's stand-in: the relay launches it after START, in its own folder.
# It writes down the environment it inherited.
ENV_OPTREK = "#!/bin/sh\nenv > optrek-env.txt.part && mv optrek-env.txt.part optrek-env.txt\n"


class ReadinessTest(ServiceCase):
    def test_ready_once_the_ports_are_bound_and_stopping_at_the_close(self):
        for abstract in (False, True):
            with self.subTest(abstract=abstract):
                manager = self.manager(abstract)
                app = Mirant(BINARY, ini_text(), env=dict(os.environ,
                                                          NOTIFY_SOCKET=manager.address),
                             scripts={"optrek.exe": ENV_OPTREK})
                try:
                    self.check_readiness(app, manager)
                finally:
                    app.dispose()  # the next copy must not meet this one

    def check_readiness(self, app, manager):
        self.assertEqual(manager.receive(START_TIMEOUT), "READY=1\nSTATUS=Relaying\n")
        # Right then every datagram endpoint is bound already.
        self.assertEqual([port for port in UDP_PORTS if not bind_fails(port)], [])

        # Optrek, launched after START, did not inherit the manager's socket:
        # it cannot speak for the relay.
        env = poll_file_size(app.path("optrek-env.txt"), 1).decode()
        self.assertIn("PATH=", env)
        self.assertNotIn("NOTIFY_SOCKET=", env)

        app.proc.send_signal(signal.SIGTERM)
        self.assertEqual(manager.receive(STOP_TIMEOUT, skip_updates=True), "STOPPING=1\n")
        self.assertEqual(app.wait_exit(), 0)
        self.assertNotIn("Cannot notify the service manager", "\n".join(app.log.lines()))


class WatchdogTest(ServiceCase):
    """A manager that keeps a watchdog (WatchdogSec=) hears WATCHDOG=1 from
    the UI thread's timer, and the relay's figures in STATUS= once ready."""

    def start(self, manager, **env):
        app = Mirant(BINARY, ini_text(), ["--no-skip"],
                     env=dict(os.environ, NOTIFY_SOCKET=manager.address, **env))
        self.addCleanup(app.dispose)
        self.assertEqual(manager.receive(START_TIMEOUT, skip_updates=True),
                         "READY=1\nSTATUS=Relaying\n")
        return app

    def test_pings_come_while_the_ui_thread_runs_and_stop_while_it_hangs(self):
        manager = self.manager(abstract=True)
        app = self.start(manager, WATCHDOG_USEC="2000000")
        frames = self.sink(LOCALHOST, FRAMES)
        tx = UdpSender()
        self.addCleanup(tx.close)
        for _ in range(3):
            self.assertEqual(manager.receive(WAIT_TIMEOUT), "WATCHDOG=1\n")

        # The relay's figures come with a later ping, rates over the last
        # few seconds, then 0 once the traffic stops.
        for tag in range(1, 11):
            tx.send(SKELETON, packet(tag))
        self.assertEqual(frames.recv(), frame_of(1))
        status = self.wait_status(manager, ", 10 received, 0 rejected;")
        self.assertRegex(status, r"^STATUS=7500: [1-9]\d*/s, 10 received, 0 rejected; 7499 out: \d+/s; "
                                 r"7502: 0/s; messages: 0/s; peer forward ok$")
        self.wait_status(manager, "7500: 0/s, 10 received, 0 rejected;")

        # The UI thread hangs; the listener threads go on relaying, but the
        # watchdog hears nothing for as long as it lasts, and again after.
        with HeldThread(app.proc.pid):
            frames.drain()
            tx.send(SKELETON, packet(11))
            self.assertEqual(frames.recv(), frame_of(11))
            manager.quiet_for(0.5)  # a ping already on its way
            self.assertTrue(manager.quiet_for(3.0), "pinged while the UI thread hung")
        self.assertIn("WATCHDOG=1\n", manager.receive(WAIT_TIMEOUT))
        self.assertEqual(app.stop(), 0)

    def test_no_pings_for_a_watchdog_of_another_process(self):
        manager = self.manager(abstract=True)
        app = self.start(manager, WATCHDOG_USEC="2000000", WATCHDOG_PID="1")
        self.assertTrue(manager.quiet_for(3.0))
        self.assertEqual(app.stop(), 0)

    def wait_status(self, manager, text, timeout=3 * WAIT_TIMEOUT):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            for line in manager.receive(timeout).splitlines():
                if line.startswith("STATUS=") and text in line:
                    return line
        raise AssertionError(f"no status line with {text!r}")


class JournalTest(ServiceCase):
    """On the journal each line begins with its syslog level, so that
    `journalctl -p warning` finds the trouble; on a plain pipe it does not."""

    def test_lines_carry_their_level_on_the_journal_only(self):
        for journal in (True, False):
            with self.subTest(journal=journal):
                app = Mirant(BINARY, ini_text(), ["--no-skip"], journal=journal)
                try:
                    self.check_levels(app, "<6>" if journal else "")
                finally:
                    app.dispose()

    def check_levels(self, app, info):
        error = "<3>" if info else ""
        app.log.wait_for(lambda line: line == info + "▶ UDP (7500) Bind Ok",
                         timeout=START_TIMEOUT)
        tx = UdpSender()
        self.addCleanup(tx.close)
        for _ in range(3):
            tx.send(SKELETON, b"\0" * 100)
        # The count a second later has the level of its line.
        app.log.wait_for(lambda line: line == error + "… repeated 2 times: ▶ PACKET LENGTH 오류")
        self.assertEqual(app.stop(), 0)
        lines = app.log.lines()
        self.assertEqual(lines.count(error + "▶ PACKET LENGTH 오류"), 1, lines)
        self.assertIn(info + "Stop", lines)
        if info:
            self.assertEqual([line for line in lines if not line.startswith(("<3>", "<4>", "<6>"))],
                             [])


class FailedStartTest(ServiceCase):
    """Another program holds a port of the relay: headless, nobody can press
    START again, so the program closes down and fails, for the service
    manager to start it anew."""

    def test_a_headless_start_that_cannot_bind_ends_with_a_failure(self):
        # The port held, and the lines of the close: a relay that got 7500
        # has it to close first.
        cases = [(7500, ["Stop"]),
                 (7497, ["Wait.. UDP Server Closing..", "Server Closed", "Stop"])]
        for port, close_lines in cases:
            with self.subTest(port=port):
                holder = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
                self.addCleanup(holder.close)
                holder.bind(("0.0.0.0", port))
                manager = self.manager(abstract=False)
                app = Mirant(BINARY, ini_text(), ["--save"],
                             env=dict(os.environ, NOTIFY_SOCKET=manager.address))
                with open(app.path("log.txt"), "wb") as f:
                    f.write(b"last session\r\n")
                try:
                    code = app.wait_exit(START_TIMEOUT + STOP_TIMEOUT)
                    lines = app.log.lines()
                    reason = f"Could not bind socket 0.0.0.0:{port}: Address already in use"
                    self.assertEqual(code, 1, "\n".join(lines))
                    self.assertIn(reason, lines)
                    self.assertEqual(lines[-1 - len(close_lines):],
                                     close_lines + ["mirant: The endpoints could not be started: "
                                                    + reason])
                    # Never ready; told of the close.
                    self.assertEqual(manager.receive(WAIT_TIMEOUT), "STOPPING=1\n")
                    # A start that never ran leaves the last session's log.txt.
                    with open(app.path("log.txt"), "rb") as f:
                        self.assertEqual(f.read(), b"last session\r\n")
                finally:
                    app.dispose()
                    holder.close()


def main():
    def use(programs):
        global BINARY
        BINARY = programs["mirant"]

    run_tests(__file__, ["mirant"], use)


if __name__ == "__main__":
    main()
