"""scripts/cluster-sort end to end, on a local cluster of worker processes
and on a scheduler started apart, held against the built binary and its
gold files; and the arguments it refuses before it starts any cluster."""

import json
import os
import random
import subprocess
import time
import unittest

import distributed

from cluster_fixture import (KELVANE, ScratchTest, WORKERS,
                             cut_at_line_ends, value_text, zero_blocks_sorted, zero_signs_ignored)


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
