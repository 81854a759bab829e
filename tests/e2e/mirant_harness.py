"""Running the built program in a test: its folder, its log, the sockets around it.

Every wait here is bounded: a test that waits for something that never comes
fails with the program's log in the message instead of hanging.
"""

import argparse
import atexit
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

LOCALHOST = "127.0.0.1"
# A second loopback address. Sinks bound to it on ports the program also
# listens on (7497, 7499) get the datagrams sent to it: on Linux a socket bound
# to the exact address wins over the program's wildcard socket.
PEER_HOST = "127.0.0.2"

BIND_LINES = [
    "▶ UDP (7500) Bind Ok",
    "▶ Bind (7499) Other UDP Ok",
    "▶ Msg (7498) Bind Ok",
    "▶ Msg-Relay (7497) Bind Ok",
]
# The Optrek restart that follows START; no optrek.exe lies beside the copy.
NO_OPTREK_LINE = "▷ No File : Optrek.exe"

START_TIMEOUT = 15.0
STOP_TIMEOUT = 10.0
WAIT_TIMEOUT = 5.0


def ini_text(contents=LOCALHOST, other=LOCALHOST, msg=LOCALHOST):
    return (f"[CONTENTS]\nSVRIP={contents}\n"
            f"[OTHERSVR]\nSVRIP={other}\n"
            f"[MSGSVR]\nSVRIP={msg}\n")


# A count of repeats, which names its line.
REPEATED = re.compile(r"^… repeated (\d+) times: (.*)$")


class ServiceLog:
    """The program's standard error, one line per entry, read on a thread of its own.

    The program folds each distinct service line into the line and counts
    that name it ("… repeated N times: ▶ CRC 오류"); a wait for a line also
    takes a count that stands for it, so a test that causes the same line
    twice sees it twice.
    """

    def __init__(self, stream):
        self._lines = []
        self._stands_for = []  # per line: the text it stands for
        self._closed = False
        self._cond = threading.Condition()
        self._thread = threading.Thread(target=self._read, args=(stream,), daemon=True)
        self._thread.start()

    def _read(self, stream):
        for raw in stream:
            line = raw.decode("utf-8", "replace").rstrip("\r\n")
            with self._cond:
                named = REPEATED.match(line)
                meaning = named.group(2) if named else line
                self._lines.append(line)
                self._stands_for.append(meaning)
                self._cond.notify_all()
        with self._cond:
            self._closed = True
            self._cond.notify_all()

    def lines(self, since=0):
        with self._cond:
            return list(self._lines[since:])

    def mark(self):
        with self._cond:
            return len(self._lines)

    def wait_closed(self, timeout):
        self._thread.join(timeout)

    def wait_for(self, predicate, since=0, timeout=WAIT_TIMEOUT, what="a line", folded=False):
        """Index of the first line at or after `since` that satisfies predicate
        (with `folded`, a count of repeats is taken as the line it stands for)."""
        deadline = time.monotonic() + timeout
        with self._cond:
            while True:
                texts = self._stands_for if folded else self._lines
                for i in range(since, len(self._lines)):
                    if predicate(texts[i]):
                        return i
                left = deadline - time.monotonic()
                if left <= 0 or self._closed:
                    break
                self._cond.wait(left)
            seen = "\n".join(self._lines[since:]) or "(none)"
        state = "the program ended" if self._closed else f"none within {timeout:.0f} s"
        raise AssertionError(f"expected {what}, {state}; lines since mark:\n{seen}")

    def wait_line(self, text, since=0, timeout=WAIT_TIMEOUT):
        """Index of the first line at or after `since` that is `text` or a
        count of its repeats."""
        return self.wait_for(lambda line: line == text, since, timeout, repr(text), folded=True)


class Mirant:
    """One copy of the program, alone in a fresh folder, run headless unless
    told otherwise (then with the environment given, e.g. a DISPLAY).
    `scripts` are written beside it as executable files ({name: text}), for
    instance a stand-in optrek.exe. `prepare`, when given, is called with the
    folder just before the program starts."""

    def __init__(self, binary, ini, flags=(), headless=True, env=None, read_log=True,
                 scripts=None, prepare=None, journal=False):
        self.folder = tempfile.mkdtemp(prefix="mirant-e2e-")
        self.exe = os.path.join(self.folder, "mirant")
        shutil.copy2(binary, self.exe)
        with open(os.path.join(self.folder, "VortanSvr.ini"), "w", encoding="ascii") as f:
            f.write(ini)
        for name, text in (scripts or {}).items():
            script = os.path.join(self.folder, name)
            with open(script, "w", encoding="utf-8") as f:
                f.write(text)
            os.chmod(script, 0o755)
        if prepare:
            prepare(self.folder)
        # The working directory is the copy's folder, which holds no Optrek.cfg,
        # so the calibration import finds nothing to do.
        face = ["--headless"] if headless else []
        # With `journal`, standard error is a pipe that JOURNAL_STREAM names,
        # as systemd names the journal's stream for a service.
        stderr = subprocess.PIPE
        if journal:
            read_end, stderr = os.pipe()
            st = os.fstat(stderr)
            env = dict(env if env is not None else os.environ,
                       JOURNAL_STREAM=f"{st.st_dev}:{st.st_ino}")
        self.proc = subprocess.Popen([self.exe, *face, *flags], cwd=self.folder, env=env,
                                     stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                     stderr=stderr, start_new_session=True)
        if journal:
            os.close(stderr)
            self.stderr = os.fdopen(read_end, "rb")
        else:
            self.stderr = self.proc.stderr
        # Unread, standard error is a pipe whose reader never reads.
        self.log = ServiceLog(self.stderr) if read_log else None

    def path(self, name):
        return os.path.join(self.folder, name)

    def wait_started(self):
        """Waits for the four bind lines of START; returns the index of the last."""
        index = 0
        try:
            for line in BIND_LINES:
                index = self.log.wait_line(line, 0, START_TIMEOUT)
        except AssertionError as e:
            code = self.proc.poll()
            if code is None:
                raise
            hint = " (another instance running on this machine?)" if code == 0 else ""
            raise AssertionError(f"exit code {code}{hint}: {e}") from None
        return index

    def wait_exit(self, timeout=STOP_TIMEOUT):
        try:
            code = self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            log = "\n".join(self.log.lines()) if self.log else "(not read)"
            raise AssertionError(f"the program did not end within {timeout:.0f} s; log:\n"
                                 + log)
        if self.log:
            self.log.wait_closed(timeout)
        return code

    def stop(self):
        """SIGTERM, the final close; returns the exit code."""
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
        return self.wait_exit()

    def dispose(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait(STOP_TIMEOUT)
        self.stderr.close()
        shutil.rmtree(self.folder, ignore_errors=True)


class UdpSink:
    """A receiving socket standing in for a program the relay sends to."""

    def __init__(self, host, port, reuse=False):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        if reuse:
            self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 1 << 20)
        self.sock.bind((host, port))
        self.name = f"{host}:{port}"

    def drain(self):
        self.sock.setblocking(False)
        try:
            for _ in range(10000):
                self.sock.recv(65536)
        except BlockingIOError:
            pass
        finally:
            self.sock.setblocking(True)

    def recv(self, timeout=WAIT_TIMEOUT):
        self.sock.settimeout(timeout)
        try:
            return self.sock.recv(65536)
        except socket.timeout:
            raise AssertionError(f"nothing arrived on {self.name} within {timeout:.0f} s")

    def recv_until(self, last, limit=64, timeout=WAIT_TIMEOUT):
        """Everything that arrives up to and including the datagram `last`."""
        got = []
        for _ in range(limit):
            got.append(self.recv(timeout))
            if got[-1] == last:
                return got
        raise AssertionError(f"{last[:40]!r}... not among {limit} datagrams on {self.name}")

    def close(self):
        self.sock.close()


class UdpSender:
    def __init__(self):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF, 1 << 20)

    def send(self, port, data, host=LOCALHOST):
        self.sock.sendto(data, (host, port))

    def close(self):
        self.sock.close()


def poll_file_size(path, size, timeout=WAIT_TIMEOUT):
    """Waits until the file at `path` holds `size` bytes; returns its content."""
    deadline = time.monotonic() + timeout
    while True:
        content = b""
        if os.path.exists(path):
            with open(path, "rb") as f:
                content = f.read()
        if len(content) >= size or time.monotonic() > deadline:
            return content
        time.sleep(0.05)


def enter_private_network(script, argv):
    """Re-runs the script in a network namespace of its own, with loopback up.

    The relay's ports are fixed, so a run must not meet anything else on the
    machine that uses them, nor send to anything real; its control folder is
    the run's own too. A mount namespace with a
    fresh /dev/shm keeps the program's shared memory blocks to the run too.
    """
    if os.environ.get("MIRANT_E2E_NETNS") != "1":
        # A process table of its own as well: at its final close the program
        # terminates every process of its user named optrek.exe or telvo.exe.
        unshare = ["unshare", "-n", "-m", "-p", "-f", "--mount-proc"]
        if os.geteuid() != 0:
            unshare.insert(1, "-r")
        probe = subprocess.run(unshare + ["true"], capture_output=True)
        if probe.returncode != 0:
            print("skipped: cannot create a network namespace:",
                  probe.stderr.decode(errors="replace").strip())
            raise SystemExit(77)
        env = dict(os.environ, MIRANT_E2E_NETNS="1")
        private_shm = 'mount -t tmpfs -o mode=1777 tmpfs /dev/shm; exec "$0" "$@"'
        cmd = unshare + ["sh", "-c", private_shm, sys.executable, os.path.abspath(script), *argv]
        os.execvpe(unshare[0], cmd, env)
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    use_private_control_folder()


def use_private_control_folder():
    """The instance lock and control socket of every copy the run starts, and
    of their --send and --status, go to a folder of the run's own: a relay
    running on the machine (or another run) never meets them."""
    folder = tempfile.mkdtemp(prefix="mirant-e2e-run-")
    os.environ["MIRANT_RUNTIME_DIR"] = folder
    atexit.register(shutil.rmtree, folder, True)


def control_socket_path():
    """Where the copies of this run take their requests."""
    return os.path.join(os.environ["MIRANT_RUNTIME_DIR"], "VortanSvr")


def run_tests(script, programs, use):
    """The main of a test script: the paths of the built programs it is given
    (one option per name in `programs`, e.g. --mirant), handed to `use` as a
    dict of absolute paths before anything else, then the script's tests in a
    private network (see enter_private_network). Other arguments go to
    unittest."""
    parser = argparse.ArgumentParser(add_help=False)
    for name in programs:
        parser.add_argument("--" + name, required=True, help="a built program")
    args, rest = parser.parse_known_args()
    use({name: os.path.abspath(getattr(args, name)) for name in programs})
    enter_private_network(script, sys.argv[1:])
    unittest.main(module="__main__", argv=[sys.argv[0], *rest], verbosity=2)
