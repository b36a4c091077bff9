"""Faults on the way: a worker killed in the middle of a task, a task that
fails on every attempt, and the client ended by a signal. Each leaves the
output as promised and nothing behind."""

import os
import re
import shutil
import signal
import subprocess
import time
import unittest

from cluster_fixture import KELVANE, ScratchTest

# Stands in for Kelvane: notes the pid of the worker process that runs it,
# waits while the test kills that worker, then runs the real binary.
KILL_WRAPPER = """#!/bin/sh
if [ $# -ge 2 ] && [ ! -e "{marks}/killed" ]; then
  echo $PPID > "{marks}/worker.$$.tmp" && mv "{marks}/worker.$$.tmp" "{marks}/worker.$$"
  sleep 3
fi
exec "{kelvane}" "$@"
"""

# Stands in for Kelvane: fails on every input that holds the line 13131313
# and, when the input is named "pieces" (the merge of a partition), on
# every input that holds 24242424 as Kelvane writes it; kills the worker
# that runs it on every input that holds the line 35353535.
FAILING_WRAPPER = """#!/bin/sh
if grep -q '^13131313' "$1" || {{ [ "${{1##*/}}" = pieces ] && grep -q '^2\.42424e+07' "$1"; }}; then
  echo "Error: Cannot read input file $1"
  exit 1
fi
if grep -q '^35353535' "$1"; then
  kill -9 $PPID
  sleep 10
fi
exec "{kelvane}" "$@"
"""


class faults_test(ScratchTest):
    def wrapper(self, text, **fields):
        path = self.write("wrapper.sh", text.format(kelvane=KELVANE, **fields).encode())
        os.chmod(path, 0o755)
        return path

    def start_slow_sort(self, out_dir):
        """Starts cluster-sort on a generated file with KILL_WRAPPER; returns
        the client process, the pid of the worker running the first sort
        task (while that task waits), the marks directory and the gold file."""
        marks = self.path("marks")
        os.mkdir(marks)
        wrapper = self.wrapper(KILL_WRAPPER, marks=marks)
        generated, gold = self.path("generated.txt"), self.path("gold.txt")
        subprocess.run([KELVANE, "-generate", generated, gold, "-m8:1"], cwd=self.dir,
                       check=True, capture_output=True)
        command = self.cluster_sort_command([generated], out_dir, "--partitions", "4",
                                            "--chunk-size", "1")
        command[command.index(KELVANE)] = wrapper
        # SIGINT as a terminal sends it, even where this test runs with it ignored.
        client = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                  env=self.environment(),
                                  preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_DFL))
        self.addCleanup(self.end, client)
        deadline = time.monotonic() + 60
        while not [n for n in os.listdir(marks) if not n.endswith(".tmp")]:
            self.assertLess(time.monotonic(), deadline, "no sort task started")
            self.assertIsNone(client.poll(), "cluster-sort ended before any task ran")
            time.sleep(0.02)
        mark = [n for n in os.listdir(marks) if not n.endswith(".tmp")][0]
        worker = int(self.read(os.path.join(marks, mark)))
        with open(f"/proc/{worker}/cmdline", "rb") as file:
            self.assertIn(b"python", file.read())
        return client, worker, marks, gold

    def end(self, client):
        if client.poll() is None:
            client.kill()
            client.communicate()

    def test_worker_killed_while_sorting_a_chunk(self):
        out_dir = self.path("out")
        client, worker, marks, gold = self.start_slow_sort(out_dir)
        os.kill(worker, signal.SIGKILL)
        open(os.path.join(marks, "killed"), "w").close()
        _, stderr = client.communicate(timeout=120)
        self.assertEqual(client.returncode, 0, stderr.decode(errors="replace"))
        self.assertFalse(os.path.exists(f"/proc/{worker}"), "the worker still runs")
        parts = self.parts(out_dir)
        self.assertEqual(b"".join(self.read(p) for p in parts), self.read(gold))
        self.assert_nothing_left()

    def test_terminated_client_removes_everything(self):
        for number in (signal.SIGTERM, signal.SIGINT):
            with self.subTest(signal.Signals(number).name):
                out_dir = self.path(f"out-{number}")
                client, worker, marks, _ = self.start_slow_sort(out_dir)
                client.send_signal(number)
                _, stderr = client.communicate(timeout=60)
                self.assertEqual(client.returncode, 128 + number, stderr)
                self.assertIn(b"Error: interrupted", stderr)
                self.assertFalse(os.path.lexists(out_dir))
                time.sleep(0.5)  # the nanny's last signal to its worker
                self.assertFalse(os.path.exists(f"/proc/{worker}"), "the worker still runs")
                self.assert_nothing_left()
                shutil.rmtree(marks)

    def test_failed_task_leaves_no_part(self):
        wrapper = self.wrapper(FAILING_WRAPPER)
        lines = [b"%d" % i for i in range(200000)]
        cases = [
            ("sorting a chunk", 13131313, [b"sorting chunk ", b"Cannot read input file"]),
            ("merging a partition", 24242424,
             [b"merging part-00002 failed", b"Cannot read input file"]),
            ("a worker dies sorting a chunk", 35353535,
             [b"sorting chunk ", b"every worker that ran it died"]),
        ]
        for name, marker, messages in cases:
            for out_dir_exists in (False, True):
                with self.subTest(name, out_dir_exists=out_dir_exists):
                    data = b"\n".join(lines[:150000] + [b"%d" % marker] + lines[150000:])
                    source = self.write("in.txt", data + b"\n")
                    out_dir = self.path(f"out-{marker}-{out_dir_exists}")
                    if out_dir_exists:
                        os.mkdir(out_dir)
                    done = self.cluster_sort([source], out_dir, "--partitions", "3",
                                             "--chunk-size", "1", kelvane=wrapper)
                    self.assertEqual(done.returncode, 1, done.stdout)
                    for message in messages:
                        self.assertIn(message, done.stderr)
                    if messages[0] == b"sorting chunk ":
                        # The chunk named is the one that holds the marker.
                        found = re.search(rb"sorting chunk \d+ \((.*), bytes (\d+)-(\d+)\) failed",
                                          done.stderr)
                        self.assertIsNotNone(found, done.stderr)
                        self.assertEqual(found.group(1), source.encode())
                        at = data.index(b"%d" % marker)
                        self.assertTrue(int(found.group(2)) <= at < int(found.group(3)))
                    if out_dir_exists:
                        self.assertEqual(os.listdir(out_dir), [])
                    else:
                        self.assertFalse(os.path.lexists(out_dir))
                    self.assert_nothing_left()

if __name__ == "__main__":
    unittest.main()
