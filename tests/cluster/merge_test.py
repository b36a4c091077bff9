"""The merge of a partition, outside Dask: its ranges merged at once, each
into its place in the part, in groups where the streams would be too many,
equal to one Kelvane run over the inputs; and the merges that must fail: a
piece out of order, a Kelvane that writes a byte too few or too many, and
one that fails while another is slow, which is ended at once."""

import os
import random
import subprocess
import tempfile
import time
import unittest
from types import SimpleNamespace

from cluster_fixture import KELVANE, ScratchTest

from kelvane_cluster.cut import cut_run
from kelvane_cluster.kelvane import KelvaneFailed, binary
from kelvane_cluster.merge import groups_of, merge_ranges
from kelvane_cluster.sample import sampling_step, scan_run
from kelvane_cluster.splitters import cut_points, samples_per_run

# Stands in for Kelvane: the real one, then a byte off its output.
BYTE_SHORT = """#!/bin/sh
"{kelvane}" "$@" | head -c -1
"""
BYTE_MORE = """#!/bin/sh
"{kelvane}" "$@" && printf 7
"""
# The merge of the range that holds the text 5 waits, as a slow one would;
# the one of the range that holds 7 fails a moment later.
SLOW_AND_FAILING = """#!/bin/sh
cat "$4" > "{marks}/in.$$"
if grep -q '^5' "{marks}/in.$$"; then echo $$ > "{marks}/slow"; sleep 30; fi
if grep -q '^7' "{marks}/in.$$"; then sleep 0.5; echo "Error: no room" >&2; exit 1; fi
exec "{kelvane}" --merge -o - "{marks}/in.$$"
"""


class merge_ranges_test(ScratchTest):
    def make_runs(self, count, rng, texts):
        """count runs as Kelvane sorts them, of lines drawn from texts; and
        the inputs they were sorted from."""
        inputs, runs = [], []
        for i in range(count):
            lines = [rng.choice(texts) for _ in range(rng.randint(2000, 9000))]
            source = self.write(f"in-{i}.txt", b"\n".join(lines) + b"\n")
            run = self.path(f"run-{i}")
            subprocess.run([KELVANE, "-o", run, source], check=True, capture_output=True,
                           timeout=60)
            inputs.append(source)
            runs.append(run)
        return inputs, runs

    def ranges(self, runs, per):
        """The ranges of one partition of per ranges, cut as the client cuts them."""
        records = []
        for index, path in enumerate(runs):
            size = os.path.getsize(path)
            step = sampling_step(size, samples_per_run(per, len(runs)))
            lines, keys, offsets = scan_run(path, step)
            records.append(SimpleNamespace(index=index, lines=lines, step=step,
                                           sample_keys=keys, sample_offsets=offsets))
        points, spans = cut_points(records, 1, per)
        cuts = [cut_run(path, index, points) for index, path in enumerate(runs)]
        return [[(path, cut[r], cut[r + 1]) for path, cut in zip(runs, cuts)]
                for r in range(*spans[0])]

    def merge(self, ranges, kelvane=KELVANE, limit=None):
        """merge_ranges into a fresh part, as a task of no job runs it."""
        output = self.write("part", b"")
        scratch = tempfile.mkdtemp(dir=self.dir)
        size = merge_ranges(binary(kelvane, (), None), ranges, output, scratch, "part 0", limit)
        return size, self.read(output)

    def test_equals_one_kelvane_run(self):
        rng = random.Random(11)
        texts = [b"%g" % rng.uniform(-50, 50) for _ in range(300)]
        texts += [b"-0", b"0", b"1e-318", b"9.99999e-319", b"-1e-318", b"-9.99999e-319"]
        inputs, runs = self.make_runs(7, rng, texts)
        expected = subprocess.run([KELVANE, "-o", "-", *inputs], check=True,
                                  capture_output=True, timeout=60).stdout
        cases = [
            ("one range", 1, None),
            ("four ranges at once", 4, None),
            # 7 pieces a range, 3 streams in all: rounds of groups first.
            ("four ranges, in groups of pieces", 4, 3),
            ("one range, in groups of two pieces", 1, 2),
        ]
        for name, per, limit in cases:
            with self.subTest(name):
                ranges = self.ranges(runs, per)
                self.assertGreaterEqual(len(ranges), per)
                size, merged = self.merge(ranges, limit=limit)
                self.assertEqual(merged, expected)
                self.assertEqual(size, len(expected))

    def test_groups_of_pieces_stay_within_the_limit(self):
        # Past the open-file limit a group of more pieces than the limit
        # would fail the merge for want of descriptors.
        for count, limit in [(7, 3), (6, 3), (6, 2), (9, 3), (10, 4), (1, 5), (5, 5), (13, 1)]:
            with self.subTest(count=count, limit=limit):
                groups = groups_of(list(range(count)), limit)
                self.assertEqual([i for group in groups for i in group], list(range(count)))
                sizes = [len(group) for group in groups]
                self.assertLessEqual(max(sizes), limit)
                self.assertLessEqual(max(sizes) - min(sizes), 1)
                self.assertEqual(len(groups), -(-count // limit))

    def wrapper(self, name, text):
        marks = self.path("marks")
        os.makedirs(marks, exist_ok=True)
        path = self.write(name, text.format(kelvane=KELVANE, marks=marks).encode())
        os.chmod(path, 0o755)
        return path

    def test_failures(self):
        run = self.write("run", b"1\r\n2\r\n3\r\n")
        backwards = self.write("backwards", b"3\r\n1\r\n2\r\n")
        cases = [
            ("a piece out of order", [[(run, 0, 9), (backwards, 0, 9)]], KELVANE,
             rf"exited with 1: .*/dev/fd/\d+ \({backwards} bytes 0-9\) is not sorted at line 2"),
            ("a byte short", [[(run, 0, 9)]], self.wrapper("short.sh", BYTE_SHORT),
             "Kelvane wrote 8 bytes of part 0, whose pieces hold 9"),
            ("a byte more", [[(run, 0, 6)], [(run, 6, 9)]], self.wrapper("more.sh", BYTE_MORE),
             "Kelvane wrote 7 bytes of part 0, range 0, whose pieces hold 6"),
        ]
        for name, ranges, kelvane, message in cases:
            with self.subTest(name):
                with self.assertRaisesRegex(KelvaneFailed, message):
                    self.merge(ranges, kelvane)

    def test_first_failure_ends_the_other_merges(self):
        run = self.write("run", b"5\r\n6\r\n7\r\n")
        started = time.monotonic()
        with self.assertRaisesRegex(KelvaneFailed, "exited with 1: Error: no room"):
            self.merge([[(run, 0, 3)], [(run, 3, 6)], [(run, 6, 9)]],
                       self.wrapper("slow.sh", SLOW_AND_FAILING))
        # Not after the slow merge's 30 s.
        self.assertLess(time.monotonic() - started, 15)
        slow = int(self.read(os.path.join(self.path("marks"), "slow")))
        self.assertFalse(os.path.exists(f"/proc/{slow}"), "the slow merge still runs")


if __name__ == "__main__":
    unittest.main()
