"""cluster-sort across hosts: the scheduler, three workers and the client
each in a network namespace of its own on this machine, linked by a bridge
in a namespace of its own, so that nothing of it touches this machine's own
network; the shared filesystem is the common directory tree, and each
worker has a scratch directory of its own. Faults are made with nftables:
one worker's host cut off in the middle of the map phase, and the
scheduler's host made unreachable from the client.

Needs root, ip (iproute2) and nft (nftables); skipped where any is missing
or namespaces cannot be made."""

import os
import shutil
import signal
import subprocess
import time
import unittest
import uuid

from cluster_fixture import CLUSTER_SORT, KELVANE, ScratchTest

# The benchmarking range, used here only inside the test's own namespaces.
SUBNET = "198.18.0"
SCHEDULER_ADDRESS = f"{SUBNET}.1"
CLIENT_ADDRESS = f"{SUBNET}.100"
WORKER_HOSTS = ["w1", "w2", "w3"]
PORT = 8786
# The scheduler gives up on a worker that has not been heard from for this
# long (5 minutes by default); it bounds how long a cut-off host holds up
# its tasks.
WORKER_TTL = "6s"
CLIENT_TIMEOUT = 5

# Stands in for Kelvane on the workers: the first run on each host notes
# that it started and waits until the test lets that host go on (a minute
# at most); every run that goes on to Kelvane notes its host.
HOLDING_WRAPPER = """#!/bin/sh
host=$KELVANE_TEST_HOST
if [ ! -e "{marks}/first.$host" ]; then
  : > "{marks}/first.$host"
  i=0
  while [ ! -e "{marks}/go.$host" ] && [ $i -lt 1200 ]; do sleep 0.05; i=$((i + 1)); done
fi
echo "$host" >> "{marks}/runs"
exec "{kelvane}" "$@"
"""


def command_works(*command):
    try:
        return subprocess.run(command, capture_output=True, timeout=30).returncode == 0
    except (OSError, subprocess.TimeoutExpired):
        return False


def why_not_here():
    """Why namespaces cannot be made here, or None."""
    if os.geteuid() != 0:
        return "needs root, for network namespaces"
    for tool, package in (("ip", "iproute2"), ("nft", "nftables")):
        if not shutil.which(tool):
            return f"needs {tool} ({package})"
    probe = f"kc-probe-{uuid.uuid4().hex[:6]}"
    if not command_works("ip", "netns", "add", probe):
        return "cannot make a network namespace here"
    command_works("ip", "netns", "delete", probe)
    return None


class Network:
    """Hosts in network namespaces of their own, each with one veth link to
    a bridge in a switch namespace."""

    def __init__(self):
        self.prefix = f"kc{uuid.uuid4().hex[:6]}"
        self.switch = self.namespace("switch")
        self.hosts = {}
        self.processes = []
        self.ip("netns", "add", self.switch)
        try:
            self.ip("-n", self.switch, "link", "add", "br0", "type", "bridge")
            self.ip("-n", self.switch, "link", "set", "br0", "up")
        except BaseException:
            self.close()
            raise

    def namespace(self, host):
        return f"{self.prefix}-{host}"

    @staticmethod
    def ip(*arguments):
        subprocess.run(["ip", *arguments], check=True, capture_output=True, timeout=30)

    def add_host(self, host, address):
        namespace = self.namespace(host)
        port = f"p-{host}"
        self.ip("netns", "add", namespace)
        self.hosts[host] = namespace
        self.ip("-n", namespace, "link", "set", "lo", "up")
        self.ip("-n", namespace, "link", "add", "eth0", "type", "veth", "peer", "name", port,
                "netns", self.switch)
        self.ip("-n", self.switch, "link", "set", port, "master", "br0", "up")
        self.ip("-n", namespace, "addr", "add", f"{address}/24", "dev", "eth0")
        self.ip("-n", namespace, "link", "set", "eth0", "up")

    def start(self, host, command, **options):
        """command on host, in a process group of its own."""
        process = subprocess.Popen(["ip", "netns", "exec", self.hosts[host], *command],
                                   start_new_session=True, **options)
        self.processes.append(process)
        return process

    def run(self, host, command, timeout, **options):
        return subprocess.run(["ip", "netns", "exec", self.hosts[host], *command],
                              timeout=timeout, **options)

    def drop(self, host, match):
        """nftables on host drops every packet in and out that match selects
        ("" for all on its link)."""
        rules = f"""table inet fault {{
  chain in {{ type filter hook input priority 0; policy accept; iifname "eth0" {match} drop; }}
  chain out {{ type filter hook output priority 0; policy accept; oifname "eth0" {match} drop; }}
}}
"""
        self.run(host, ["nft", "-f", "-"], 30, input=rules.encode(), check=True,
                 capture_output=True)

    def close(self):
        for process in self.processes:
            if process.poll() is None:
                os.killpg(process.pid, signal.SIGTERM)
        deadline = time.monotonic() + 10
        for process in self.processes:
            try:
                process.wait(timeout=max(0.1, deadline - time.monotonic()))
            except subprocess.TimeoutExpired:
                os.killpg(process.pid, signal.SIGKILL)
                process.wait()
        for namespace in [*self.hosts.values(), self.switch]:
            subprocess.run(["ip", "netns", "delete", namespace], capture_output=True, timeout=30)


class hosts_test(ScratchTest):
    @classmethod
    def setUpClass(cls):
        reason = why_not_here()
        if reason:
            raise unittest.SkipTest(reason)

    def setUp(self):
        super().setUp()
        self.marks = self.path("marks")
        os.mkdir(self.marks)
        self.network = Network()
        self.addCleanup(self.network.close)
        self.network.add_host("scheduler", SCHEDULER_ADDRESS)
        self.network.add_host("client", CLIENT_ADDRESS)
        for i, host in enumerate(WORKER_HOSTS):
            self.network.add_host(host, f"{SUBNET}.{11 + i}")
        self.scheduler = f"tcp://{SCHEDULER_ADDRESS}:{PORT}"
        python = ["/usr/bin/python3", "-E", "-s", "-m"]
        self.network.start("scheduler", [
            *python, "distributed.cli.dask_scheduler", "--host", SCHEDULER_ADDRESS,
            "--port", str(PORT), "--dashboard-address", ":0"],
            env=dict(self.environment(), DASK_DISTRIBUTED__SCHEDULER__WORKER_TTL=WORKER_TTL),
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        for i, host in enumerate(WORKER_HOSTS):
            scratch = self.path(f"scratch-{host}")
            os.mkdir(scratch)
            self.network.start(host, [
                *python, "distributed.cli.dask_worker", self.scheduler,
                "--host", f"{SUBNET}.{11 + i}", "--nthreads", "1", "--no-nanny",
                "--no-dashboard", "--memory-limit", "0", "--local-directory", scratch],
                env=dict(self.environment(), KELVANE_TEST_HOST=host),
                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        waiting = ("import sys; from distributed import Client; "
                   "c = Client(sys.argv[1], timeout=60); c.wait_for_workers(3, timeout=60)")
        self.network.run("client", ["/usr/bin/python3", "-E", "-s", "-c", waiting,
                                    self.scheduler], 150, check=True, capture_output=True)
        self.wrapper = self.write("wrapper.sh", HOLDING_WRAPPER.format(
            marks=self.marks, kelvane=KELVANE).encode())
        os.chmod(self.wrapper, 0o755)
        generated, self.gold = self.generate("-m8:1")
        self.input = generated

    def start_client(self, out_dir):
        command = [CLUSTER_SORT, "--scheduler", self.scheduler, "--kelvane", self.wrapper,
                   "--timeout", str(CLIENT_TIMEOUT), "--chunk-size", "1", "--partitions", "3",
                   self.input, out_dir]
        client = self.network.start("client", command, stdout=subprocess.PIPE,
                                    stderr=subprocess.PIPE, env=self.environment())
        self.addCleanup(lambda: client.poll() is None and client.kill())
        return client

    def wait_for_marks(self, names, client, within=60):
        deadline = time.monotonic() + within
        while not all(os.path.exists(os.path.join(self.marks, n)) for n in names):
            self.assertLess(time.monotonic(), deadline, f"not all of {names} appeared")
            if client.poll() is not None:
                self.fail(f"cluster-sort ended first: {client.communicate()}")
            time.sleep(0.05)

    def go(self, host):
        open(os.path.join(self.marks, f"go.{host}"), "w").close()

    def test_worker_host_cut_off_while_sorting_chunks(self):
        out_dir = self.path("out")
        client = self.start_client(out_dir)
        # Each host holds its first chunk; w2 is cut off while it does and
        # never goes on, so its chunk must be sorted elsewhere.
        self.wait_for_marks([f"first.{h}" for h in WORKER_HOSTS], client)
        cut = time.monotonic()
        self.network.drop("w2", "")
        self.go("w1")
        self.go("w3")
        stdout, stderr = client.communicate(timeout=120)
        self.assertEqual(client.returncode, 0, stderr.decode(errors="replace"))
        # The scheduler's time-to-live, the rerun and the rest of the job.
        self.assertLess(time.monotonic() - cut, 40)
        parts = self.parts(out_dir)
        self.assertEqual(len(parts), 3)
        self.assertEqual(b"".join(self.read(p) for p in parts), self.read(self.gold))
        # w2 never went on: its chunk, and all the rest, ran on the others.
        self.assertEqual(set(self.read(os.path.join(self.marks, "runs")).split()),
                         {b"w1", b"w3"})
        self.assertIn(b"3 workers with 3 task slots on 3 hosts", stdout)

    def test_scheduler_unreachable_from_the_client(self):
        for when in ("before the start", "in the map phase"):
            with self.subTest(when):
                out_dir = self.path(f"out-{when.replace(' ', '-')}")
                if when == "before the start":
                    self.network.drop("client", f"ip daddr {SCHEDULER_ADDRESS}")
                    cut = time.monotonic()
                    client = self.start_client(out_dir)
                    message = f"cannot reach the scheduler at {self.scheduler}"
                else:
                    self.network.run("client", ["nft", "flush", "ruleset"], 30, check=True)
                    client = self.start_client(out_dir)
                    self.wait_for_marks([f"first.{h}" for h in WORKER_HOSTS], client)
                    cut = time.monotonic()
                    self.network.drop("client", f"ip daddr {SCHEDULER_ADDRESS}")
                    message = (f"the scheduler at {self.scheduler} did not answer within "
                               f"{CLIENT_TIMEOUT} s")
                _, stderr = client.communicate(timeout=60)
                took = time.monotonic() - cut
                self.assertEqual(client.returncode, 1, stderr)
                self.assertIn(f"Error: {message}".encode(), stderr)
                self.assertNotIn(b"kelvane_cluster", stderr)  # no traceback of its own
                # Its time-out, the pause between two questions to the
                # scheduler, and the start and stop of Python.
                self.assertLess(took, CLIENT_TIMEOUT + 10)
                self.assertFalse(os.path.lexists(out_dir))


if __name__ == "__main__":
    unittest.main()
