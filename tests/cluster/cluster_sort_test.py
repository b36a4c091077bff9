"""scripts/cluster-sort end to end on a local cluster of worker processes,
held against the built binary and its gold files."""

import json
import os
import random
import re
import shutil
import signal
import subprocess
import time
import unittest

import distributed

from cluster_fixture import (KELVANE, ScratchTest, WORKERS, binary_keeps_zero_signs, value_text,
                             zero_blocks_sorted, zero_signs_ignored)


def cut_at_line_ends(data, shares):
    """data in pieces of about the given shares of its size, each of whole lines."""
    pieces, start = [], 0
    total = sum(shares)
    for share in shares[:-1]:
        end = data.index(b"\n", start + len(data) * share // total) + 1
        pieces.append(data[start:end])
        start = end
    pieces.append(data[start:])
    return pieces


class sorted_like_kelvane_test(ScratchTest):
    def test_generated_file_equals_gold_file(self):
        generated, gold = self.path("generated.txt"), self.path("gold.txt")
        subprocess.run([KELVANE, "-generate", generated, gold, "-m50:1"], cwd=self.dir,
                       check=True, capture_output=True)
        data = self.read(generated)
        inputs = [self.write(f"in-{i}.txt", piece)
                  for i, piece in enumerate(cut_at_line_ends(data, [1, 7, 2, 13, 4]))]
        os.unlink(generated)
        done = self.cluster_sort(inputs, self.path("out"), "--partitions", "7",
                                 "--chunk-size", "4")
        self.assert_succeeded(done)
        parts = self.parts(self.path("out"))
        self.assertEqual(len(parts), 7)
        self.assertEqual(b"".join(self.read(p) for p in parts), self.read(gold))
        self.assertIn(b"Dashboard: http://", done.stdout)
        self.assert_nothing_left()

    def sort_equal_values(self, name, draw):
        """Sorts 400000 drawn values in three inputs into six parts; returns
        the parts and what the binary makes of the concatenated inputs."""
        data = b"".join(value_text(draw()) for _ in range(400000))
        inputs = [self.write(f"{name}-{i}.txt", piece)
                  for i, piece in enumerate(cut_at_line_ends(data, [5, 1, 3]))]
        out_dir = self.path(name)
        done = self.cluster_sort(inputs, out_dir, "--partitions", "6", "--chunk-size", "1")
        self.assert_succeeded(done)
        expected, _ = self.kelvane_sort(data)
        return [self.read(p) for p in self.parts(out_dir)], expected

    def test_mostly_equal_values_are_balanced(self):
        rng = random.Random(3)
        cases = [
            ("one value", lambda: 42.0),
            ("95 percent one value", lambda: 7.0 if rng.random() < 0.95 else rng.uniform(-9, 9)),
            ("zeros of both signs", lambda: rng.choice([0.0, -0.0, -0.0, 0.0, 0.0, 3.25])),
        ]
        for name, draw in cases:
            with self.subTest(name):
                parts, expected = self.sort_equal_values(name, draw)
                sizes = [part.count(b"\n") for part in parts]
                self.assertLessEqual(max(sizes), 1.5 * sum(sizes) / len(sizes), sizes)
                # The signs of zeros have a test of their own, below.
                self.assertEqual(zero_signs_ignored(b"".join(parts)),
                                 zero_signs_ignored(expected))

    @unittest.skipUnless(binary_keeps_zero_signs(),
                         "the binary rewrites the sign of zeros among equal values (issue 7)")
    def test_zeros_keep_their_signs(self):
        rng = random.Random(4)
        parts, expected = self.sort_equal_values(
            "zeros", lambda: rng.choice([0.0, -0.0, -0.0, 0.0, 0.0, 3.25]))
        self.assertEqual(zero_blocks_sorted(b"".join(parts)), zero_blocks_sorted(expected))

    def test_invalid_lines_are_reported_by_input(self):
        rng = random.Random(5)
        bad = [b"abc", b"1e999", b"inf", b"nan", b"-", b"1e", b"x1", b"\t?"]

        def body(share_bad):
            lines = []
            for _ in range(60000):
                if rng.random() < share_bad:
                    lines.append(rng.choice(bad))
                else:
                    lines.append(b"%.9g" % rng.uniform(-1e5, 1e5))
            return lines

        contents = [
            b"\n".join(body(0.01)) + b"\n",
            b"\r\n".join(body(0.0)) + b"\r\n",  # no invalid line: no group
            b"\r\n".join(body(0.02)) + b"\r\n\n\n  7xyz\n-0",  # CRLF, empty lines, no last LF
        ]
        inputs = [self.write(f"in-{i}.txt", data) for i, data in enumerate(contents)]
        done = self.cluster_sort(inputs, self.path("out"), "--chunk-size", "1")
        self.assert_succeeded(done)

        expected_report = b""
        for path, data in zip(inputs, contents):
            _, console = self.kelvane_sort(data)
            reports = [line + b"\n" for line in console.split(b"\n")
                       if line.startswith(b"Error: Invalid number  ")]
            if reports:
                expected_report += b"Invalid lines in %s (%d):\n" % (path.encode(), len(reports))
                expected_report += b"".join(reports)
        self.assertIn(expected_report, done.stdout)
        self.assertNotIn(inputs[1].encode(), done.stdout)

        expected, _ = self.kelvane_sort(b"".join(contents[:2]) + contents[2])
        parts = self.parts(self.path("out"))
        self.assertEqual(len(parts), WORKERS)
        self.assertEqual(zero_blocks_sorted(b"".join(self.read(p) for p in parts)),
                         zero_blocks_sorted(expected))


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
# every input that holds 24242424 as Kelvane writes it.
FAILING_WRAPPER = """#!/bin/sh
if grep -q '^13131313' "$1" || {{ [ "${{1##*/}}" = pieces ] && grep -q '^2\.42424e+07' "$1"; }}; then
  echo "Error: Cannot read input file $1"
  exit 1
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
            ("sorting a chunk", 13131313, b"sorting chunk "),
            ("merging a partition", 24242424, b"merging part-00002 failed"),
        ]
        for name, marker, message in cases:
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
                    self.assertIn(message, done.stderr)
                    self.assertIn(b"Cannot read input file", done.stderr)
                    if name == "sorting a chunk":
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


class external_scheduler_test(ScratchTest):
    """--scheduler: a scheduler and two workers of two threads started apart
    from cluster-sort, as on a real cluster, in a directory without this
    project's code (the tasks reach them by value)."""

    def start(self, module, *arguments):
        command = ["/usr/bin/python3", "-E", "-s", "-m", module, *arguments]
        process = subprocess.Popen(command, cwd=self.worker_tmp, env=self.environment(),
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(self.stop, process)
        return process

    def stop(self, process):
        process.terminate()
        try:
            process.wait(timeout=20)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()

    def test_sorts_on_a_running_scheduler(self):
        address_file = self.path("scheduler.json")
        self.start("distributed.cli.dask_scheduler", "--host", "127.0.0.1", "--port", "0",
                   "--dashboard-address", ":0", "--scheduler-file", address_file)
        for _ in range(2):
            self.start("distributed.cli.dask_worker", "--scheduler-file", address_file,
                       "--nthreads", "2", "--no-dashboard", "--memory-limit", "0")
        deadline = time.monotonic() + 60
        while not os.path.exists(address_file):
            self.assertLess(time.monotonic(), deadline, "the scheduler did not start")
            time.sleep(0.05)
        time.sleep(0.2)  # the file is written at once, not renamed into place
        address = json.loads(self.read(address_file))["address"]
        with distributed.Client(address, timeout="30s") as client:
            client.wait_for_workers(2, timeout="60s")

        generated, gold = self.path("generated.txt"), self.path("gold.txt")
        subprocess.run([KELVANE, "-generate", generated, gold, "-m8:1"], cwd=self.dir,
                       check=True, capture_output=True)
        inputs = [self.write(f"in-{i}.txt", piece)
                  for i, piece in enumerate(cut_at_line_ends(self.read(generated), [2, 1]))]
        command = self.cluster_sort_command(inputs, self.path("out"), "--chunk-size", "1")
        command[1:3] = ["--scheduler", address]
        done = subprocess.run(command, capture_output=True, env=self.environment(), timeout=120)
        self.assert_succeeded(done)
        self.assertIn(b"on 4 task slots into 4 parts", done.stdout)
        parts = self.parts(self.path("out"))
        self.assertEqual(len(parts), 4)
        self.assertEqual(b"".join(self.read(p) for p in parts), self.read(gold))


class unusable_arguments_test(ScratchTest):
    def test_nothing_runs_and_outdir_is_unchanged(self):
        good = self.write("good.txt", b"1\n2\n")
        full = self.path("full")
        os.mkdir(full)
        self.write("full/keep.txt", b"x")
        empty = self.path("empty")
        os.mkdir(empty)
        a_file = self.write("a-file", b"3\n")
        cases = [
            ("missing input", [good, self.path("missing.txt")], empty,
             f"cannot open input {self.path('missing.txt')}: No such file or directory"),
            ("missing input, missing OUTDIR", [self.path("missing.txt")], self.path("new"),
             "cannot open input"),
            ("directory as input", [self.dir], empty, f"input {self.dir} is not a regular file"),
            ("OUTDIR not empty", [good], full, f"output directory {full} is not empty"),
            ("OUTDIR a file", [good], a_file,
             f"output directory {a_file} exists and is not a directory"),
            ("OUTDIR without parent", [good], self.path("no/such"),
             f"the parent of output directory {self.path('no/such')} is not a directory"),
        ]
        for name, inputs, out_dir, message in cases:
            with self.subTest(name):
                before = sorted(os.listdir(out_dir)) if os.path.isdir(out_dir) else None
                existed = os.path.lexists(out_dir)
                done = self.cluster_sort(inputs, out_dir)
                self.assertEqual(done.returncode, 2)
                self.assertIn(f"Error: {message}".encode(), done.stderr)
                self.assertNotIn(b"Dashboard", done.stdout)  # no cluster was started
                self.assertEqual(os.path.lexists(out_dir), existed)
                if before is not None:
                    self.assertEqual(sorted(os.listdir(out_dir)), before)


if __name__ == "__main__":
    unittest.main()
