#!/usr/bin/env python3
"""A real Prometheus server scraping the built relay, in a network namespace
of the run's own.

    python3 tests/e2e/prometheus_e2e.py --mirant build/bin/mirant \
        --sender build/bin/mirant-sender --prometheus /usr/bin/prometheus \
        --rules packaging/prometheus/mirant-rules.yml

mirant-sender feeds 7500 and a few datagrams too short for a packet are
sent beside it; Prometheus's query API must then give exactly those
counts, the same as `mirant --status --json`. Every wait is bounded.
"""

import json
import os
import shutil
import subprocess
import tempfile
import time
import unittest
import urllib.parse
import urllib.request

from mirant_harness import LOCALHOST, Mirant, UdpSender, UdpSink, ini_text, run_tests

MIRANT = SENDER = PROMETHEUS = RULES = None  # set from the command line

METRICS_PORT = 9513
PROMETHEUS_PORT = 9090
GOOD, SHORT = 120, 7
SCRAPE_TIMEOUT = 60


def http_get(url, timeout=5):
    with urllib.request.urlopen(url, timeout=timeout) as answer:
        return answer.read().decode()


def wait(what, probe, timeout=SCRAPE_TIMEOUT):
    """Calls `probe` until it returns something other than None; bounded."""
    deadline = time.monotonic() + timeout
    last = None
    while time.monotonic() < deadline:
        try:
            last = probe()
        except OSError as e:  # not listening yet, or refused
            last = e
        else:
            if last is not None:
                return last
        time.sleep(0.25)
    raise AssertionError(f"{what}: not within {timeout} s (last: {last!r})")


class PrometheusScrape(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="mirant-prom-")
        self.addCleanup(shutil.rmtree, self.work, True)
        # Contents and peer stand-ins, so that every send has a taker.
        self.frames = UdpSink(LOCALHOST, 8090)
        self.addCleanup(self.frames.close)
        self.mirant = Mirant(MIRANT, ini_text(other="0.0.0.0"),
                             flags=["--no-skip", "--metrics", f"{LOCALHOST}:{METRICS_PORT}"])
        self.addCleanup(self.mirant.dispose)
        self.mirant.wait_started()

        config = os.path.join(self.work, "prometheus.yml")
        with open(config, "w", encoding="ascii") as f:
            f.write("global:\n"
                    "  scrape_interval: 1s\n"
                    "  evaluation_interval: 1s\n"
                    f"rule_files: [\"{RULES}\"]\n"
                    "scrape_configs:\n"
                    "  - job_name: mirant\n"
                    "    static_configs:\n"
                    f"      - targets: [\"{LOCALHOST}:{METRICS_PORT}\"]\n")
        self.prometheus_log = open(os.path.join(self.work, "prometheus.log"), "wb")
        self.addCleanup(self.prometheus_log.close)
        self.prometheus = subprocess.Popen(
            [PROMETHEUS, f"--config.file={config}",
             f"--storage.tsdb.path={os.path.join(self.work, 'data')}",
             f"--web.listen-address={LOCALHOST}:{PROMETHEUS_PORT}"],
            stdin=subprocess.DEVNULL, stdout=self.prometheus_log, stderr=subprocess.STDOUT,
            start_new_session=True)
        self.addCleanup(self.stop_prometheus)
        wait("Prometheus ready",
             lambda: http_get(f"http://{LOCALHOST}:{PROMETHEUS_PORT}/-/ready") or None)

    def stop_prometheus(self):
        if self.prometheus.poll() is None:
            self.prometheus.terminate()
            try:
                self.prometheus.wait(20)
            except subprocess.TimeoutExpired:
                self.prometheus.kill()
                self.prometheus.wait(10)

    def query(self, expr):
        """The values of an instant query, by the label that tells them apart."""
        url = (f"http://{LOCALHOST}:{PROMETHEUS_PORT}/api/v1/query?"
               + urllib.parse.urlencode({"query": expr}))
        answer = json.loads(http_get(url))
        self.assertEqual(answer["status"], "success", answer)
        return [(r["metric"], float(r["value"][1])) for r in answer["data"]["result"]]

    def scraped(self, expr, expected):
        """Waits until a scrape brings `expr` to `expected`; returns it."""
        def probe():
            values = self.query(expr)
            return values[0][1] if values and values[0][1] == expected else None
        try:
            return wait(expr, probe)
        except AssertionError:
            log = open(self.prometheus_log.name, encoding="utf-8", errors="replace").read()
            raise AssertionError(f"{expr} never became {expected}; now {self.query(expr)}; "
                                 f"Prometheus log:\n{log[-3000:]}") from None

    def test_prometheus_sees_exactly_what_was_sent_and_rejected(self):
        sent = subprocess.run([SENDER, "--count", str(GOOD), "--rate", "400", "--bodies", "2"],
                              capture_output=True, text=True, timeout=60)
        self.assertEqual(sent.returncode, 0, sent.stderr)
        short = UdpSender()
        for _ in range(SHORT):
            short.send(7500, b"\x01" * 100)
        short.close()

        received = self.scraped('mirant_datagrams_received_total{port="7500"}', GOOD + SHORT)
        self.assertEqual(received, GOOD + SHORT)
        self.assertEqual(
            self.scraped('mirant_datagrams_rejected_total{port="7500",reason="length"}', SHORT),
            SHORT)
        self.assertEqual(self.scraped('mirant_datagrams_relayed_total{port="7500"}', GOOD), GOOD)
        self.assertEqual(self.scraped('mirant_datagrams_sent_total{port="8090"}', GOOD), GOOD)
        self.assertEqual(self.query('up{job="mirant"}')[0][1], 1)
        self.assertEqual(self.query('mirant_endpoint_up == 0'), [])
        self.assertEqual(len(self.query('mirant_build_info')), 1)
        for name in ("process_resident_memory_bytes", "process_open_fds",
                     "process_start_time_seconds"):
            self.assertGreater(self.query(name)[0][1], 0, name)
        # CPU time comes in clock ticks: a relay that has had little to do
        # may not have used a whole one yet.
        self.assertGreaterEqual(self.query("process_cpu_seconds_total")[0][1], 0)

        # The status is the same counters.
        status = subprocess.run([self.mirant.exe, "--status", "--json"], capture_output=True,
                                text=True, timeout=30)
        self.assertEqual(status.returncode, 0, status.stderr)
        skeleton = json.loads(status.stdout)["inputs"][0]
        self.assertEqual(skeleton["port"], 7500)
        self.assertEqual(skeleton["received"], GOOD + SHORT)
        self.assertEqual(skeleton["rejected"]["length"], SHORT)

        # The shipped rules load in a real server.
        rules = json.loads(http_get(f"http://{LOCALHOST}:{PROMETHEUS_PORT}/api/v1/rules"))
        names = {r["name"] for g in rules["data"]["groups"] for r in g["rules"]}
        self.assertEqual(names, {"MirantRelayDown", "MirantNoSkeletonData",
                                 "MirantRejectShareHigh", "MirantEndpointDown",
                                 "MirantLogLinesDropped"})

        # Once the relay is gone Prometheus says so.
        self.assertEqual(self.mirant.stop(), 0)
        wait("up == 0", lambda: (self.query('up{job="mirant"}')[0][1] == 0) or None)


def main():
    def use(programs):
        global MIRANT, SENDER, PROMETHEUS, RULES
        MIRANT, SENDER = programs["mirant"], programs["sender"]
        PROMETHEUS, RULES = programs["prometheus"], programs["rules"]

    run_tests(__file__, ["mirant", "sender", "prometheus", "rules"], use)


if __name__ == "__main__":
    main()
