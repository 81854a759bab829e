#!/usr/bin/env python3
"""The window program end to end: on a virtual X display of its own, with a
window manager (openbox) on it, it starts minimised, relays a skeleton
datagram byte for byte as the headless program does, and a close request ends
it with exit code 0.

    python3 tests/e2e/window_e2e.py --mirant build/bin/mirant [unittest arguments]

Like relay_e2e.py it moves itself into fresh network, mount and process
namespaces first; the X server runs in there too. Exits 77 (skipped) when it
cannot make them or when Xvfb, openbox or xprop is not installed.
"""

import os
import re
import select
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

from mirant_harness import (LOCALHOST, PEER_HOST, START_TIMEOUT, STOP_TIMEOUT, Mirant,
                            UdpSender, UdpSink, run_tests, ini_text)
from skeleton_packets import ONE_BODY, ONE_BODY_FRAME, TWO_BODIES, TWO_BODIES_FRAME

BINARY = None  # set from --mirant
SKELETON, PEER, FRAMES = 7500, 7499, 8090


class VirtualDisplay:
    """An Xvfb server on a free display number from 90 (below the numbers the
    X11 tests use: this test runs in a PID namespace of its own, where the
    pid in another run's lock file looks stale). Xvfb writes the number to
    -displayfd only once it serves it, so a number another server took first
    shows as the end of the pipe, never as a display that is not ours."""

    def __init__(self):
        for number in range(90, 100):
            if os.path.exists(f"/tmp/.X{number}-lock"):
                continue
            if self._start(number):
                self.name = f":{number}"
                return
        raise AssertionError("no virtual display could be started")

    def _start(self, number):
        read_end, write_end = os.pipe()
        try:
            self.proc = subprocess.Popen(["Xvfb", f":{number}", "-displayfd", str(write_end),
                                          "-screen", "0", "1280x1024x24", "-nolisten", "tcp"],
                                         pass_fds=(write_end,),
                                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            os.close(write_end)
            write_end = -1
            said = b""
            deadline = time.monotonic() + 10
            while not said.endswith(b"\n") and time.monotonic() < deadline:
                ready, _, _ = select.select([read_end], [], [], max(0.0, deadline - time.monotonic()))
                if not ready:
                    break
                chunk = os.read(read_end, 16)
                if not chunk:
                    break
                said += chunk
        finally:
            os.close(read_end)
            if write_end >= 0:
                os.close(write_end)
        if said.strip() == str(number).encode():
            return True
        self.close()
        return False

    def start_window_manager(self):
        """openbox with a configuration folder of its own (none: its
        defaults); returns once it manages the display."""
        self.wm_home = tempfile.mkdtemp(prefix="mirant-openbox-")
        env = dict(os.environ, DISPLAY=self.name, XDG_CONFIG_HOME=self.wm_home)
        self.wm = subprocess.Popen(["openbox", "--sm-disable"], env=env,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 10
        while "window id" not in self.xprop("-root", "_NET_SUPPORTING_WM_CHECK"):
            if self.wm.poll() is not None or time.monotonic() > deadline:
                raise AssertionError("openbox did not start")
            time.sleep(0.1)

    def xprop(self, *args):
        done = subprocess.run(["xprop", "-display", self.name, *args], capture_output=True,
                              timeout=10)
        return done.stdout.decode(errors="replace")

    def wm_state(self, title_prefix):
        """The WM_STATE of the managed window whose title starts so, or None
        while there is none."""
        clients = self.xprop("-root", "_NET_CLIENT_LIST").split("#")[-1]
        for window in re.findall(r"0x[0-9a-f]+", clients):
            name = self.xprop("-id", window, "_NET_WM_NAME")
            if f'"{title_prefix}' in name:
                state = re.search(r"window state: (\w+)", self.xprop("-id", window, "WM_STATE"))
                return state.group(1) if state else None
        return None

    def close(self):
        wm = getattr(self, "wm", None)
        if wm is not None and wm.poll() is None:
            wm.terminate()
            wm.wait(5)
        if getattr(self, "wm_home", None):
            shutil.rmtree(self.wm_home, ignore_errors=True)
        if self.proc.poll() is None:
            self.proc.terminate()
            self.proc.wait(5)


class WindowProgram(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.display = VirtualDisplay()
        try:
            cls.display.start_window_manager()
        except BaseException:
            cls.display.close()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.display.close()

    def test_window_relays_like_the_headless_program_and_closes_on_request(self):
        env = dict(os.environ, DISPLAY=self.display.name)
        env.pop("QT_QPA_PLATFORM", None)
        env.pop("WAYLAND_DISPLAY", None)
        app = Mirant(BINARY, ini_text(other=PEER_HOST), ["--no-skip", "--disp", "--view"],
                     headless=False, env=env)
        self.addCleanup(app.dispose)
        frames = UdpSink(LOCALHOST, FRAMES)
        peer = UdpSink(PEER_HOST, PEER)
        self.addCleanup(frames.close)
        self.addCleanup(peer.close)
        sender = UdpSender()
        self.addCleanup(sender.close)

        # The window's service log is not on standard error: the relay is up
        # when a datagram comes through. START comes about a second in.
        frames.sock.settimeout(0.2)
        deadline = time.monotonic() + START_TIMEOUT
        first = None
        while first is None and time.monotonic() < deadline:
            self.assertIsNone(app.proc.poll(), "the program ended:\n" + "\n".join(app.log.lines()))
            sender.send(SKELETON, ONE_BODY)
            try:
                first = frames.sock.recv(65536)
            except OSError:
                pass
        self.assertEqual(first, ONE_BODY_FRAME)
        self.assertNotIn("▶ UDP (7500) Bind Ok", app.log.lines(),
                         "the window shows its log lines itself")
        frames.drain()
        peer.drain()
        self.assertEqual(self.display.wm_state("Mirant v"), "Iconic",
                         "the window starts minimised")

        sender.send(SKELETON, TWO_BODIES)
        self.assertEqual(frames.recv_until(TWO_BODIES_FRAME)[-1], TWO_BODIES_FRAME)
        self.assertEqual(peer.recv_until(TWO_BODIES)[-1], TWO_BODIES, "forwarded untouched")

        close = subprocess.run([app.exe, "--send", "1224"], capture_output=True, timeout=15)
        self.assertEqual(close.returncode, 0, close.stderr.decode(errors="replace"))
        self.assertEqual(app.wait_exit(STOP_TIMEOUT), 0)


def main():
    def use(programs):
        global BINARY
        BINARY = programs["mirant"]
        for tool in ("Xvfb", "openbox", "xprop"):
            if shutil.which(tool) is None:
                print(f"skipped: {tool} is not installed")
                raise SystemExit(77)

    run_tests(__file__, ["mirant"], use)


if __name__ == "__main__":
    main()
