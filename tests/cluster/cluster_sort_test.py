"""scripts/cluster-sort end to end, on a local cluster of worker processes
and on a scheduler started apart, held against the built binary and its
gold files; and the arguments it refuses before it starts any cluster."""

import collections
import json
import os
import pty
import random
import select
import subprocess
import time
import unittest

import distributed

from cluster_fixture import KELVANE, ScratchTest, WORKERS, cut_at_line_ends, value_text


class sorted_like_kelvane_test(ScratchTest):
    def test_generated_file_equals_gold_file(self):
        generated, gold = self.generate("-m50:1")
        data = self.read(generated)
        inputs = [self.write(f"in-{i}.txt", piece)
                  for i, piece in enumerate(cut_at_line_ends(data, [1, 7, 2, 13, 4]))]
        os.unlink(generated)
        # Dask's progress bar on a terminal; in a log, one line per phase.
        for console in ("log", "terminal"):
            with self.subTest(console):
                out_dir = self.path(f"out-{console}")
                command = self.cluster_sort_command(inputs, out_dir, "--partitions", "7",
                                                    "--chunk-size", "4")
                if console == "log":
                    done = subprocess.run(command, capture_output=True, env=self.environment(),
                                          timeout=120)
                    self.assert_succeeded(done)
                    stdout = done.stdout
                    self.assertNotIn(b"\r", stdout)
                    for phase in (b"Sorted ", b"Cut ", b"Merged "):
                        self.assertEqual(stdout.count(b"\n" + phase), 1, stdout)
                else:
                    stdout = self.on_terminal(command)
                    self.assertRegex(stdout, rb"\r\[#+ *\] \| 100% Completed")
                self.assertIn(b"Dashboard: http://", stdout)
                self.assertIn(b"Cluster: %d workers with %d task slots on 1 host"
                              % (WORKERS, WORKERS), stdout)
                parts = self.parts(out_dir)
                self.assertEqual(len(parts), 7)
                self.assertEqual(b"".join(self.read(p) for p in parts), self.read(gold))
                self.assert_nothing_left()

    def on_terminal(self, command):
        """Runs command with its standard output on a terminal; returns what
        it wrote there."""
        main, side = pty.openpty()
        process = subprocess.Popen(command, stdout=side, stderr=subprocess.PIPE,
                                   env=self.environment())
        os.close(side)
        self.addCleanup(os.close, main)
        self.addCleanup(process.kill)
        written = []
        deadline = time.monotonic() + 120
        while True:
            ready, _, _ = select.select([main], [], [], max(0, deadline - time.monotonic()))
            self.assertTrue(ready, "cluster-sort did not finish in time")
            try:
                block = os.read(main, 65536)
            except OSError:  # EIO: every writer has closed the terminal
                break
            if not block:
                break
            written.append(block)
        _, stderr = process.communicate(timeout=120)
        self.assertEqual(process.returncode, 0, stderr.decode(errors="replace"))
        return b"".join(written)

    def sort_equal_values(self, name, draw):
        """Sorts 400000 drawn values in three inputs into six parts; returns
        the parts and what one Kelvane run makes of the inputs."""
        data = b"".join(value_text(draw()) for _ in range(400000))
        inputs = [self.write(f"{name}-{i}.txt", piece)
                  for i, piece in enumerate(cut_at_line_ends(data, [5, 1, 3]))]
        out_dir = self.path(name)
        done = self.cluster_sort(inputs, out_dir, "--partitions", "6", "--chunk-size", "1")
        self.assert_succeeded(done)
        expected, _ = self.kelvane_reference(inputs)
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
                self.assertEqual(b"".join(parts), expected)

    def test_texts_are_those_of_one_kelvane_run(self):
        """Texts that a second sort would change, or that a merge reading
        them would take as equal where one run orders them apart, and zeros
        of both signs: the parts, in order, are one Kelvane run's output."""
        rng = random.Random(6)
        texts = [b"1.000005e-318", b"1e-318", b"9.99999e-319", b"9.999995e-319",
                 b"1.0000049e-318", b"-1.000005e-318", b"-1e-318", b"-9.99999e-319",
                 b"4.9e-324", b"-4.9e-324", b"2.2250738585072014e-308", b"-0", b"0", b"-0.0",
                 b"+0", b"0e5", b"3", b"3.0", b"3.0000001", b"abc", b"1e999", b"nan", b""]

        def subnormal():
            return b"%.17g" % (rng.uniform(-1, 1) * 10.0 ** rng.randint(-323, -316))

        def lines(count, end):
            return end.join(rng.choice(texts) if rng.random() < 0.6 else subnormal()
                            for _ in range(count))

        zeros = b"0\n" * 1_400_000 + b"-0\n0\n-0\n"
        cases = [
            # Chunks of 1 MiB: the texts in many runs; CR LF, LF, and a last
            # line without its line end, which stays a line of its own.
            ("texts below 1e-318, zeros, repeats, invalid lines",
             [lines(90000, b"\n") + b"\n", lines(90000, b"\r\n") + b"\r\n",
              lines(90000, b"\n")], ["--chunk-size", "1"],
             {b"1e-318": 1000, b"9.99999e-319": 1000, b"-1e-318": 1000,
              b"-9.99999e-319": 1000, b"-0": 1000, b"0": 1000}),
            # One chunk of more than a block of Kelvane's (1310720 values):
            # where its 0 and -0 fall in different blocks, the run must
            # still have -0 first.
            ("zeros of both signs in different blocks of one run",
             [zeros, b"-0\n" + zeros], ["--chunk-size", "8"], {b"-0": 5, b"0": 2_800_000}),
        ]
        for name, contents, options, present in cases:
            with self.subTest(name):
                inputs = [self.write(f"texts-{i}.txt", data) for i, data in enumerate(contents)]
                out_dir = self.path(f"out-{len(contents[0])}")
                done = self.cluster_sort(inputs, out_dir, "--partitions", "4", *options)
                self.assert_succeeded(done)
                expected, _ = self.kelvane_reference(inputs)
                # The data holds what the case is there for.
                counts = collections.Counter(expected.split(b"\r\n"))
                for text, least in present.items():
                    self.assertGreaterEqual(counts[text], least, text)
                got = b"".join(self.read(p) for p in self.parts(out_dir))
                self.assertEqual(got, expected)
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

        expected, _ = self.kelvane_reference(inputs)
        parts = self.parts(self.path("out"))
        self.assertEqual(len(parts), WORKERS)
        self.assertEqual(b"".join(self.read(p) for p in parts), expected)


# Stands in for Kelvane: notes the worker process and the --threads argument
# of each sort of a chunk (a merge takes none: it runs on one thread).
THREADS_WRAPPER = """#!/bin/sh
for argument; do
  case $argument in --threads=*) echo "$PPID $argument" >> "{marks}/threads" ;; esac
done
exec "{kelvane}" "$@"
"""


class external_scheduler_test(ScratchTest):
    """--scheduler: a scheduler and its workers started apart from
    cluster-sort, as on a real cluster, in a directory without this
    project's code (the tasks reach them by value), listening on IPv4 and on
    IPv6, where each run's share of the host's CPUs must be found all the
    same."""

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

    def start_cluster(self, name, host, workers, threads):
        """A scheduler on host and workers of threads threads each; returns
        its address once every worker has joined."""
        address_file = self.path(f"{name}-scheduler.json")
        self.start("distributed.cli.dask_scheduler", "--host", host, "--port", "0",
                   "--dashboard-address", ":0", "--scheduler-file", address_file)
        for _ in range(workers):
            self.start("distributed.cli.dask_worker", "--scheduler-file", address_file,
                       "--host", host, "--nthreads", str(threads), "--no-dashboard",
                       "--memory-limit", "0")
        deadline = time.monotonic() + 60
        while not os.path.exists(address_file):
            self.assertLess(time.monotonic(), deadline, "the scheduler did not start")
            time.sleep(0.05)
        time.sleep(0.2)  # the file is written at once, not renamed into place
        address = json.loads(self.read(address_file))["address"]
        with distributed.Client(address, timeout="30s") as client:
            client.wait_for_workers(workers, timeout="60s")
        return address

    def test_sorts_on_a_running_scheduler(self):
        generated, gold = self.generate("-m8:1")
        inputs = [self.write(f"in-{i}.txt", piece)
                  for i, piece in enumerate(cut_at_line_ends(self.read(generated), [2, 1]))]
        cpus = len(os.sched_getaffinity(0))
        cases = [
            ("IPv4", "127.0.0.1", 2, 2, b"2 workers with 4 task slots on 1 host"),
            ("IPv6", "[::1]", 1, 1, b"1 worker with 1 task slot on 1 host"),
        ]
        for name, host, workers, threads, described in cases:
            with self.subTest(name):
                address = self.start_cluster(name, host, workers, threads)
                marks = self.path(f"{name}-marks")
                os.mkdir(marks)
                wrapper = self.write(f"{name}-wrapper.sh", THREADS_WRAPPER.format(
                    marks=marks, kelvane=KELVANE).encode())
                os.chmod(wrapper, 0o755)
                out_dir = self.path(f"{name}-out")
                command = self.cluster_sort_command(inputs, out_dir, "--chunk-size", "1")
                command[1:3] = ["--scheduler", address]
                command[command.index(KELVANE)] = wrapper
                done = subprocess.run(command, capture_output=True, env=self.environment(),
                                      timeout=120)
                self.assert_succeeded(done)
                self.assertIn(described, done.stdout)
                slots = workers * threads
                self.assertIn(b"on 1 task slot into 1 part\n" if slots == 1 else
                              b"on %d task slots into %d parts\n" % (slots, slots), done.stdout)
                parts = self.parts(out_dir)
                self.assertEqual(b"".join(self.read(p) for p in parts), self.read(gold))
                # Every sort of a chunk on its worker's share of this host: the
                # CPUs shared among the slots, those left over one each to
                # some, never more in all than the host has.
                runs = [line.split() for line in self.read(os.path.join(marks, "threads"))
                        .splitlines()]
                self.assertGreaterEqual(len(runs), 8)  # a chunk each
                shares = {}
                for worker, argument in runs:
                    shares.setdefault(worker, set()).add(int(argument.split(b"=")[1]))
                self.assertTrue(all(len(s) == 1 for s in shares.values()), shares)
                each = [s.pop() for s in shares.values()]
                even = max(1, cpus // slots)
                self.assertLessEqual(set(each), {even, even + 1})
                self.assertLessEqual(sum(each) * threads, max(cpus, slots))


class unusable_arguments_test(ScratchTest):
    def test_nothing_runs_and_outdir_is_unchanged(self):
        good = self.write("good.txt", b"1\n2\n")
        full = self.path("full")
        os.mkdir(full)
        self.write("full/keep.txt", b"x")
        empty = self.path("empty")
        os.mkdir(empty)
        a_file = self.write("a-file", b"3\n")
        fifo = self.path("fifo")
        os.mkfifo(fifo)
        cases = [
            ("missing input", [good, self.path("missing.txt")], empty,
             f"cannot open input {self.path('missing.txt')}: No such file or directory"),
            ("missing input, missing OUTDIR", [self.path("missing.txt")], self.path("new"),
             "cannot open input"),
            ("directory as input", [self.dir], empty, f"input {self.dir} is not a regular file"),
            # Refused, not waited on for a writer.
            ("FIFO as input", [fifo], empty, f"input {fifo} is not a regular file"),
            ("standard input", ["-"], empty, "input - (standard input) cannot be cut into chunks"),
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

    def test_double_dash_ends_the_options(self):
        from kelvane_cluster import options

        parsed = options.parse(["--partitions", "3", "a.txt", "--", "-5.txt", "--x", "out"])
        self.assertEqual(parsed.inputs, [os.path.abspath("a.txt"), os.path.abspath("-5.txt"),
                                         os.path.abspath("--x")])
        self.assertEqual((parsed.partitions, parsed.out_dir), (3, os.path.abspath("out")))
        self.assertEqual(options.parse(["a.txt", "--partitions", "2", "out"]).partitions, 2)


if __name__ == "__main__":
    unittest.main()
