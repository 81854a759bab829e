#!/usr/bin/env python3
"""The program's own behaviour, end to end: the copied program creates its
configuration beside itself, presses START once after about a second, lets no
second copy run, and ends cleanly with exit code 0 on SIGTERM, SIGINT and SIGHUP.

Runs in a network namespace of its own (re-executing itself under
`unshare -n`), with a control folder of its own, so that neither the
single-instance lock nor the fixed ports meet a relay running on the machine. Usage: smoke_test.py path/to/mirant
"""

import atexit
import os
import pty
import queue
import resource
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

SKIP = 77
BIND_LINE = "▶ UDP (7500) Bind Ok"
PROGRAM = None


def enter_network_namespace():
    if os.environ.get("MIRANT_SMOKE_NETNS") == "1":
        # The instance lock and control socket in a folder of the run's own.
        folder = tempfile.mkdtemp(prefix="mirant-smoke-run-")
        os.environ["MIRANT_RUNTIME_DIR"] = folder
        atexit.register(shutil.rmtree, folder, True)
        return
    env = dict(os.environ, MIRANT_SMOKE_NETNS="1")
    # A fresh /dev/shm and process table too, so the program's shared memory
    # blocks stay in the run and its sibling supervision (which finds and
    # terminates processes by name) sees only the test's own processes.
    inner = 'ip link set lo up && mount -t tmpfs -o mode=1777 tmpfs /dev/shm && exec "$0" "$@"'
    for unshare in (["unshare", "-n", "-m", "-p", "-f", "--mount-proc"],
                    ["unshare", "-r", "-n", "-m", "-p", "-f", "--mount-proc"]):
        probe = subprocess.run(unshare + ["true"], capture_output=True)
        if probe.returncode == 0:
            command = unshare + ["sh", "-c", inner, sys.executable] + sys.argv
            os.execvpe(command[0], command, env)
    print("skipped: cannot create a network namespace (needs root or user namespaces)")
    sys.exit(SKIP)


class Running:
    """A started copy of the program whose standard error is read line by line."""

    def __init__(self, folder, *args, preexec=None):
        self.process = subprocess.Popen(
            [os.path.join(folder, "mirant"), *args],
            cwd=folder, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, preexec_fn=preexec)
        self.lines = []
        self._incoming = queue.Queue()
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()

    def _read(self):
        for raw in self.process.stderr:
            self._incoming.put(raw.decode("utf-8").rstrip("\n"))
        self._incoming.put(None)

    def wait_for_line(self, wanted, bound=15.0):
        deadline = time.monotonic() + bound
        while wanted not in self.lines:
            remaining = deadline - time.monotonic()
            if remaining <= 0:
                raise AssertionError(f"no line {wanted!r} in {self.lines!r}")
            try:
                line = self._incoming.get(timeout=remaining)
            except queue.Empty:
                continue
            if line is None:
                raise AssertionError(f"ended without {wanted!r}: {self.lines!r}")
            self.lines.append(line)

    def stop(self, signum, bound=15.0):
        self.process.send_signal(signum)
        code = self.process.wait(timeout=bound)
        self._reader.join(timeout=bound)
        while not self._incoming.empty():
            line = self._incoming.get()
            if line is not None:
                self.lines.append(line)
        return code

    def kill(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        self._reader.join(timeout=15)
        self.process.stderr.close()


class SmokeTest(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="mirant-smoke-")
        self.running = []

    def tearDown(self):
        for r in self.running:
            r.kill()
        shutil.rmtree(self.root, ignore_errors=True)

    def install(self, name):
        """The program copied alone into an empty folder."""
        folder = os.path.join(self.root, name)
        os.mkdir(folder)
        shutil.copy2(PROGRAM, os.path.join(folder, "mirant"))
        return folder

    def start(self, folder, *args):
        r = Running(folder, *args)
        self.running.append(r)
        return r

    def test_version_help_and_usage_errors(self):
        folder = self.install("cli")
        run = lambda *a: subprocess.run([os.path.join(folder, "mirant"), *a],
                                        capture_output=True, timeout=15)
        version = run("--version")
        self.assertEqual((version.returncode, version.stdout), (0, b"Mirant v1.7.0.14\n"))
        help_text = run("--help")
        self.assertEqual(help_text.returncode, 0)
        self.assertIn(b"--headless", help_text.stdout)
        wrong = run("--bogus")
        self.assertEqual(wrong.returncode, 2)
        self.assertEqual(wrong.stdout, b"")
        self.assertIn(b"--bogus", wrong.stderr)
        self.assertEqual(os.listdir(folder), ["mirant"])

    def test_first_run_second_copy_and_sigterm(self):
        folder = self.install("first")
        first = self.start(folder, "--headless")
        first.wait_for_line(BIND_LINE)
        ini = os.path.join(folder, "VortanSvr.ini")
        with open(ini, encoding="ascii") as f:
            content = [line.strip() for line in f if line.strip()]
        self.assertEqual(content, ["[CONTENTS]", "SVRIP=127.0.0.1",
                                   "[OTHERSVR]", "SVRIP=127.0.0.1",
                                   "[MSGSVR]", "SVRIP=127.0.0.1"])

        # Another copy, from another folder, ends at once and silently, before
        # it has touched anything of its own.
        other = self.install("second")
        second = subprocess.run([os.path.join(other, "mirant"), "--headless"],
                                capture_output=True, timeout=15)
        self.assertEqual((second.returncode, second.stdout, second.stderr), (0, b"", b""))
        self.assertEqual(os.listdir(other), ["mirant"])
        self.assertIsNone(first.process.poll(), "the first copy must keep running")

        # At a terminal, the operator is told which copy runs.
        master, slave = pty.openpty()
        try:
            told = subprocess.run([os.path.join(other, "mirant"), "--headless"],
                                  stdout=subprocess.DEVNULL, stderr=slave, timeout=15)
            os.close(slave)
            slave = None
            said = b""
            while True:
                try:
                    chunk = os.read(master, 1024)
                except OSError:  # the terminal's other end has gone
                    break
                if not chunk:
                    break
                said += chunk
        finally:
            if slave is not None:
                os.close(slave)
            os.close(master)
        self.assertEqual(told.returncode, 0)
        self.assertEqual(said.decode().splitlines(),
                         [f"mirant: Mirant is already running (pid {first.process.pid})"])
        self.assertEqual(os.listdir(other), ["mirant"])

        # START is pressed by the first tick only: wait past a few more ticks.
        time.sleep(2.5)
        self.assertEqual(first.stop(signal.SIGTERM), 0)
        self.assertEqual(first.lines.count(BIND_LINE), 1, first.lines)
        self.assertEqual(first.lines[-1], "Stop")
        # Nothing but the creation's one report comes before the first START.
        before = first.lines[:first.lines.index(BIND_LINE)]
        self.assertEqual([line.split(":")[0] for line in before], ["Receive buffers"],
                         first.lines)

        # The lock went with the process: a new copy runs.
        again = self.start(other, "--headless")
        again.wait_for_line(BIND_LINE)
        self.assertEqual(again.stop(signal.SIGINT), 0)
        self.assertEqual(again.lines[-1], "Stop")

    def test_a_hang_up_closes_in_order(self):
        # The terminal or SSH session that started the relay goes away: the
        # final close runs, log.txt is saved, and the exit is a clean one.
        folder = self.install("hangup")
        r = self.start(folder, "--headless", "--save", "--no-skip")
        r.wait_for_line(BIND_LINE)
        sender = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        sender.sendto(bytes(310), ("127.0.0.1", 7500))
        sender.close()
        self.assertEqual(r.stop(signal.SIGHUP), 0)
        self.assertIn("Save Log.txt", r.lines)
        self.assertEqual(r.lines[-1], "Stop")
        self.assertTrue(os.path.isfile(os.path.join(folder, "log.txt")))

    def test_existing_configuration_is_left_as_it_is(self):
        folder = self.install("configured")
        ini = os.path.join(folder, "VortanSvr.ini")
        text = b"[CONTENTS]\r\nSVRIP=10.0.0.5\r\n"
        with open(ini, "wb") as f:
            f.write(text)
        r = self.start(folder, "--headless", "--no-skip")
        r.wait_for_line(BIND_LINE)
        self.assertEqual(r.stop(signal.SIGINT), 0)
        with open(ini, "rb") as f:
            self.assertEqual(f.read(), text)
        # The receive buffers granted are said once, as asked for: never
        # forced past net.core.rmem_max.
        with open("/proc/sys/net/core/rmem_max") as f:
            limit = int(f.read())
        granted = [line for line in r.lines if line.startswith("Receive buffers: ")]
        self.assertEqual(len(granted), 1, r.lines)
        if limit < 32 << 20:
            self.assertIn(", not 32 MiB: net.core.rmem_max limits them", granted[0])
        else:
            self.assertEqual(granted[0], "Receive buffers: 32 MiB")

    def test_configuration_that_cannot_be_created_is_reported_and_the_relay_runs(self):
        folder = self.install("blocked")
        os.mkdir(os.path.join(folder, "VortanSvr.ini"))
        r = self.start(folder, "--headless")
        r.wait_for_line(BIND_LINE)
        self.assertEqual(r.stop(signal.SIGTERM), 0)
        reports = [line for line in r.lines if "VortanSvr.ini" in line]
        self.assertEqual(len(reports), 1, r.lines)
        self.assertEqual(r.lines[-1], "Stop")

    def test_check_config_reads_the_files_beside_the_program_and_runs_nothing(self):
        folder = self.install("checked")
        program = os.path.join(folder, "mirant")
        ini = os.path.join(folder, "VortanSvr.ini")
        # The working directory, where Optrek.cfg is looked for.
        work = os.path.join(folder, "work")
        os.mkdir(work)
        cases = [
            # (what, VortanSvr.ini or None, Optrek.cfg or None, exit code, lines said)
            ("no file yet", None, None, 0,
             [f"{ini}: does not exist: a start creates it with the defaults",
              "  contents        127.0.0.1  default"]),
            ("as written", b"[CONTENTS]\r\nSVRIP=10.0.0.5\r\n[OTHERSVR]\r\nSVRIP=0.0.0.0\r\n",
             b"<OPTREK><TRAN>0.5</TRAN></OPTREK>", 0,
             ["  contents        10.0.0.5   line 2",
              "  peer relay      0.0.0.0    line 4 (forwarding to the peer relay is off)",
              "  message server  127.0.0.1  default (no SVRIP in [MSGSVR])",
              "  TRAN   0.5  line 1", "mirant: the configuration is ok"]),
            ("a key given again", b"[MSGSVR]\nSVRIP=10.0.0.7\nSVRIP=10.0.0.8\n", None, 1,
             [f"{ini}:3: error: SVRIP again in [MSGSVR] (line 2 counts): 10.0.0.8 is not used"]),
            ("a line a start skips", b"[MSGSVR]\nSVRIP 10.0.0.7\n", None, 1,
             [f"{ini}:2: error: cannot be read as it stands: neither a section nor a key"]),
            ("an Optrek.cfg without values", None, b"<optrek/>", 1,
             [f"{os.path.join(work, 'Optrek.cfg')}: error: its document element is optrek, "
              "not OPTREK: a start imports no calibration value"]),
        ]
        # Where the instance lock and control socket would go: never made.
        runtime = os.path.join(self.root, "runtime")
        env = dict(os.environ, MIRANT_RUNTIME_DIR=runtime,
                   MIRANT_CALIBRATION_STORE=os.path.join(self.root, "store", "calibration.ini"))
        for what, ini_text, cfg_text, code, said in cases:
            with self.subTest(what):
                for path, text in ((ini, ini_text), (os.path.join(work, "Optrek.cfg"), cfg_text)):
                    if os.path.exists(path):
                        os.remove(path)
                    if text is not None:
                        with open(path, "wb") as f:
                            f.write(text)
                before = sorted(os.listdir(folder))
                done = subprocess.run([program, "--check-config"], cwd=work, env=env,
                                      capture_output=True, timeout=30)
                out = done.stdout.decode()
                self.assertEqual(done.returncode, code, out)
                self.assertEqual(done.stderr, b"")
                for line in said:
                    self.assertIn(line, out.splitlines())
                self.assertEqual(sorted(os.listdir(folder)), before)
                self.assertFalse(os.path.exists(runtime))
                self.assertFalse(os.path.exists(os.path.join(self.root, "store")))

        # It takes no instance lock: it answers while a copy runs, and that
        # copy runs on.
        os.remove(os.path.join(work, "Optrek.cfg"))
        running = self.start(folder, "--headless")
        running.wait_for_line(BIND_LINE)
        done = subprocess.run([program, "--check-config"], cwd=work, capture_output=True,
                              timeout=30)
        self.assertEqual(done.returncode, 0, done.stdout)
        self.assertIn(f"{ini}", done.stdout.decode().splitlines())
        self.assertIsNone(running.process.poll())
        self.assertEqual(running.stop(signal.SIGTERM), 0)

    def test_requests_from_sibling_programs(self):
        folder = self.install("requests")
        program = os.path.join(folder, "mirant")
        send = lambda n: subprocess.run([program, "--send", str(n)], capture_output=True,
                                        timeout=15)
        nobody = send(1224)
        self.assertNotEqual(nobody.returncode, 0)
        self.assertIn(b"not running", nobody.stderr)

        r = self.start(folder, "--headless")
        r.wait_for_line(BIND_LINE)
        # Siblings find the relay by the handle it publishes; one that keeps
        # the block open sees it.
        handle_block = open("/dev/shm/SvcHandle", "rb")
        self.addCleanup(handle_block.close)
        handle = lambda: os.pread(handle_block.fileno(), 256, 0)
        self.assertEqual(len(handle()), 256)
        self.assertEqual(handle().decode("utf-16-le").split("\0")[0], str(r.process.pid))

        # A sibling hands over a service address through the block "IP".
        with open("/dev/shm/IP", "wb") as f:
            f.write("10.0.0.7".encode("utf-16-le").ljust(256, b"\0"))
        self.assertEqual(send(1129).returncode, 0)
        r.wait_for_line("> Sevice IP Received : 10.0.0.7")
        self.assertEqual(r.lines[r.lines.index("> Sevice IP Received : 10.0.0.7") - 1], "[*]")
        with open("/dev/shm/IP", "wb") as f:
            f.write("10.0.0".encode("utf-16-le").ljust(256, b"\0"))
        self.assertEqual(send(1129).returncode, 0)
        r.wait_for_line("> Sevice IP not valid : 10.0.0")

        self.assertEqual(send(1226).returncode, 0)
        self.assertEqual(send(1224).returncode, 0)
        self.assertEqual(r.process.wait(timeout=15), 0)
        r.stop(signal.SIGTERM)
        # The second "[*]" was counted; its count is let out at the close.
        self.assertEqual(r.lines[-2:], ["Stop", "… repeated 1 times: [*]"])
        # The block stays, and the next run writes its handle into it in place.
        r = self.start(folder, "--headless")
        r.wait_for_line(BIND_LINE)
        self.assertEqual(handle().decode("utf-16-le").split("\0")[0], str(r.process.pid))
        self.assertEqual(r.stop(signal.SIGTERM), 0)

    def test_a_close_request_learns_of_a_sibling_that_would_not_end(self):
        # Something outside starts Optrek again as soon as it ends: the close
        # gives up after its last try, and the request that asked for it is
        # told so.
        folder = self.install("respawned")
        optrek = os.path.join(folder, "optrek.exe")
        with open(optrek, "w") as f:
            f.write("#!/bin/sh\nwhile true; do sleep 1; done\n")
        os.chmod(optrek, 0o755)
        r = self.start(folder, "--headless")
        r.wait_for_line(BIND_LINE)
        stop = threading.Event()
        copies = []

        def respawn():
            while not stop.is_set():
                # A few copies at all times: a slow turn of this loop still
                # leaves one for the close to find.
                if running("optrek.exe") < 3:
                    copies.append(subprocess.Popen([optrek], cwd=folder))
                for copy in copies:
                    copy.poll()  # reaped, so that a killed copy does not count
                time.sleep(0.01)

        keeper = threading.Thread(target=respawn, daemon=True)
        keeper.start()
        try:
            sent = subprocess.run([os.path.join(folder, "mirant"), "--send", "1224"],
                                  capture_output=True, timeout=90)
        finally:
            stop.set()
            keeper.join(timeout=15)
            for copy in copies:
                if copy.poll() is None:
                    copy.kill()
                    copy.wait()
        self.assertEqual(sent.returncode, 1, sent.stderr)
        self.assertRegex(sent.stderr.decode(),
                         r"^mirant: Optrek\.exe \(pid \d+\) is still running\n$")
        self.assertEqual(r.process.wait(timeout=15), 0)

    def test_siblings_are_started_with_the_relay_and_stopped_at_the_close(self):
        folder = self.install("siblings")
        for name in ("optrek.exe", "telvo.exe"):
            path = os.path.join(folder, name)
            with open(path, "w") as f:
                f.write("#!/bin/sh\nwhile true; do sleep 1; done\n")
            os.chmod(path, 0o755)
        r = self.start(folder, "--headless", "--no-skip")
        r.wait_for_line("▷ Execute OPTREK")
        self.assertEqual(r.lines[r.lines.index("▷ Execute OPTREK") - 1], "▷ Check")
        self.assertEqual(running("optrek.exe"), 1)
        self.assertEqual(running("telvo.exe"), 0, "Telvo waits for skeleton data")

        # A datagram that passes the checksum (all zeros) lets Telvo start, once.
        sender = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        for _ in range(3):
            sender.sendto(bytes(310), ("127.0.0.1", 7500))
        r.wait_for_line("▷ Execute Telvo")
        sender.close()

        self.assertEqual(r.stop(signal.SIGTERM), 0)
        self.assertEqual(r.lines.count("▷ Execute Telvo"), 1, r.lines)
        self.assertEqual((running("optrek.exe"), running("telvo.exe")), (0, 0))

    def test_close_during_the_restart_wait_runs_after_the_restart(self):
        folder = self.install("close-in-wait")
        path = os.path.join(folder, "optrek.exe")
        with open(path, "w") as f:
            f.write("#!/bin/sh\nwhile true; do sleep 1; done\n")
        os.chmod(path, 0o755)
        r = self.start(folder, "--headless")
        # START and the Optrek restart come from the same tick; the restart
        # then waits a second, and the close arrives inside that wait.
        r.wait_for_line(BIND_LINE)
        r.process.send_signal(signal.SIGTERM)
        self.assertEqual(r.stop(signal.SIGTERM), 0)
        lines = r.lines
        self.assertIn("▷ Execute OPTREK", lines)
        self.assertLess(lines.index("▷ Execute OPTREK"), lines.index("Wait.. UDP Server Closing.."))
        self.assertEqual(lines[-1], "Stop")
        self.assertEqual(running("optrek.exe"), 0, "the close stops the Optrek just launched")

    def test_a_relay_of_another_user_keeps_this_copy_out(self):
        if os.getuid() != 0:
            self.skipTest("needs root to act as another user")
        # Another user's relay has its own lock, which this copy cannot see,
        # and shares UDP 7500 with address reuse, as the relay binds it.
        python = next((p for p in ("/usr/bin/python3", "/usr/local/bin/python3")
                       if os.access(p, os.X_OK)), sys.executable)
        holder = subprocess.Popen(
            [python, "-c", PORT_HOLDER], user=65534, group=65534, cwd="/",
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        try:
            self.assertEqual(holder.stdout.readline(), b"ready\n")
            folder = self.install("other-user")
            program = os.path.join(folder, "mirant")
            started = subprocess.run([program, "--headless"], capture_output=True, timeout=30)
            self.assertEqual(started.returncode, 1, "a start that cannot run is no success")
            self.assertEqual(started.stderr, b"mirant: UDP port 7500 is held by another user "
                                             b"(uid 65534): this copy does not run\n")
            self.assertEqual(os.listdir(folder), ["mirant"], "nothing of the relay ran")

            # The other user's relay is out of reach of this user's requests.
            sent = subprocess.run([program, "--send", "1224"], capture_output=True, timeout=30)
            self.assertEqual(sent.returncode, 1)
            self.assertEqual(sent.stderr, b"mirant: Mirant is not running\n")
        finally:
            holder.stdin.close()
            holder.stdout.close()
            holder.wait(timeout=30)

    def test_descriptor_limit_is_raised_to_the_hard_limit(self):
        soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
        if hard != resource.RLIM_INFINITY and hard <= 256:
            self.skipTest("the hard descriptor limit is too low to lower the soft one")
        folder = self.install("limits")
        r = Running(folder, "--headless",
                    preexec=lambda: resource.setrlimit(resource.RLIMIT_NOFILE, (256, hard)))
        self.running.append(r)
        r.wait_for_line(BIND_LINE)
        with open(f"/proc/{r.process.pid}/limits") as f:
            line = next(l for l in f if l.startswith("Max open files"))
        self.assertEqual(line.split()[3:5], [str(hard), str(hard)] if hard != resource.RLIM_INFINITY
                         else ["unlimited", "unlimited"], line)
        self.assertEqual(r.stop(signal.SIGTERM), 0)

# A process that holds UDP 7500 with address reuse, as a relay does, says
# "ready" and keeps it until its standard input closes.
PORT_HOLDER = r"""
import socket, sys
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("0.0.0.0", 7500))
print("ready", flush=True)
sys.stdin.read()
"""


def running(name):
    """Live processes whose command name is `name`, zombies not counted, nor
    the shell's short-lived copies of itself that are about to become `sleep`
    (their parent bears the same name)."""
    processes = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        command = stat[stat.index("(") + 1:stat.rindex(")")]
        state, parent = stat[stat.rindex(")") + 2:].split()[:2]
        if state != "Z":
            processes[int(entry)] = (command, int(parent))
    return sum(1 for command, parent in processes.values()
               if command == name and processes.get(parent, ("", 0))[0] != name)

if __name__ == "__main__":
    enter_network_namespace()
    PROGRAM = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
