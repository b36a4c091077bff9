"""Sampling, splitters and cuts together, against the plain definition: the
pieces of range r, taken from every run, hold keys no greater than those of
range r + 1 (-0 before 0, each text as the value it was written from), no
range holds two texts that read back as one double, the ranges cover every
line exactly once, the partitions take the ranges in order, and no
partition holds more than 1 + 2 / SAMPLES_PER_PARTITION times the mean
number of lines (the bound that the sampling step guarantees, well inside
the 1.5 that is promised)."""

import random
import struct
import unittest
from types import SimpleNamespace

from cluster_fixture import ScratchTest, value_text

from kelvane_cluster.cut import cut_run
from kelvane_cluster.order import MERGE_BOUNDARIES, order_key, text_key
from kelvane_cluster.sample import sampling_step, scan_run
from kelvane_cluster.splitters import SAMPLES_PER_PARTITION, cut_points, samples_per_run

BOUND = 1 + 2 / SAMPLES_PER_PARTITION


def key_of_line(line):
    return text_key(line.rstrip(b"\r\n"))


def run_bytes(values, rng):
    """A run as Kelvane writes it: in its one order, -0 before 0, equal
    values as they came (here, shuffled)."""
    rng.shuffle(values)
    values = sorted(values, key=lambda v: (v, str(v)[0] != "-"))
    return b"".join(value_text(v) for v in values)


class partition_test(ScratchTest):
    def partition(self, runs_values, partitions, per=1, seed=1):
        """The ranges and the partitions: lists of lines."""
        rng = random.Random(seed)
        paths, runs = [], []
        per_run = samples_per_run(partitions * per, len(runs_values))
        for index, values in enumerate(runs_values):
            data = run_bytes(list(values), rng)
            path = self.write(f"run-{index}", data)
            step = sampling_step(len(data), per_run)
            lines, sample_keys, sample_offsets = scan_run(path, step)
            self.assertEqual(lines, len(values))
            self.assertEqual(len(sample_keys), (lines + step - 1) // step)
            runs.append(SimpleNamespace(index=index, lines=lines, step=step,
                                        sample_keys=sample_keys,
                                        sample_offsets=sample_offsets))
            paths.append(path)
        points, spans = cut_points(runs, partitions, per)
        self.assertEqual(len(points), partitions * per - 1 + len(MERGE_BOUNDARIES))
        # The partitions take every range once, in order.
        self.assertEqual(spans[0][0], 0)
        self.assertEqual(spans[-1][1], len(points) + 1)
        for (_, end), (start, _) in zip(spans, spans[1:]):
            self.assertEqual(end, start)
        cuts = [cut_run(path, run.index, points) for path, run in zip(paths, runs)]
        ranges = [[] for _ in range(len(points) + 1)]
        for path, cut in zip(paths, cuts):
            data = self.read(path)
            self.assertEqual((cut[0], cut[-1]), (0, len(data)))
            for r in range(len(ranges)):
                piece = data[cut[r]:cut[r + 1]]
                self.assertTrue(cut[r] == 0 or data[cut[r] - 1:cut[r]] == b"\n",
                                "a cut inside a line")
                ranges[r] += [line for line in piece.split(b"\n") if line]
        parts = [sum(ranges[slice(*span)], []) for span in spans]
        return ranges, parts

    def check(self, runs_values, partitions, per=1, bound=BOUND):
        """The parts, as lists of lines."""
        ranges, parts = self.partition(runs_values, partitions, per)
        total = sum(len(values) for values in runs_values)
        self.assertEqual(sorted(line for part in parts for line in part),
                         sorted(value_text(v)[:-1] for values in runs_values for v in values))
        keys = [[key_of_line(line) for line in lines] for lines in ranges]
        for lower, upper in zip(keys, keys[1:]):
            if lower and upper:
                self.assertLessEqual(max(lower), min(upper))
        # A merge reads each text as a double: two texts that it would take
        # as one value, which one Kelvane run orders apart, never meet in one
        # range.
        for lines in ranges:
            texts_read_as = {}
            for line in lines:
                texts_read_as.setdefault(order_key(float(line)), set()).add(line)
            self.assertEqual([t for t in texts_read_as.values() if len(t) > 1], [])
        if total >= partitions * per:
            # Ranges cut again at a merge boundary are only smaller.
            for lists, count in ((parts, partitions), (ranges, partitions * per)):
                largest = max(len(p) for p in lists)
                self.assertLessEqual(largest, bound * total / count,
                                     f"sizes {[len(p) for p in lists]}")
        return parts

    def test_cases(self):
        rng = random.Random(7)

        def uniform(n):
            return [float("%g" % rng.uniform(-1e6, 1e6)) for _ in range(n)]

        subnormals = [struct.unpack("<d", struct.pack("<q", b))[0] for b in (202401, 202402, 202403,
                                                                          202404)]
        subnormals += [-v for v in subnormals] + [0.0, -0.0, 1.0]

        def mostly(n, value, share):
            return [value if rng.random() < share else float("%g" % rng.uniform(0, 10))
                    for _ in range(n)]

        cases = [
            ("uniform values, runs of varied sizes", [uniform(n) for n in
                                                      (10, 60000, 3000, 25000, 1, 800)], 7),
            ("one value only", [[5.0] * n for n in (20000, 3, 40000, 7000, 20000)], 7),
            ("95 percent one value", [mostly(n, 5.0, 0.95) for n in (30000, 30000, 9000)], 7),
            ("zeros of both signs among negatives",
             [[rng.choice([0.0, -0.0, -0.0, -1.5, -2.0]) for _ in range(n)]
              for n in (20000, 15000, 5000)], 5),
            # Lines of 3 bytes below lines of 15: sampling by bytes instead of
            # lines would give the short half one partition of six.
            ("short lines below long ones",
             [[float(rng.randint(1, 9)) for _ in range(20000)]
              + [float("%g" % rng.uniform(1e300, 9e300)) for _ in range(20000)]
              for _ in range(3)], 6),
            ("many tiny runs", [uniform(5) for _ in range(40)], 7),
            ("runs that do not overlap", [[float(i) for i in range(10000)],
                                          [float(i) for i in range(20000, 40000)]], 4),
            ("one partition", [uniform(1000), uniform(10)], 1),
            # Merged in ranges at once: four of each partition.
            ("uniform values, partitions of 4 ranges", [uniform(n) for n in
                                                        (30000, 5000, 20000)], 3, 4),
            ("one value only, one partition of 5 ranges", [[2.5] * n for n in (9000, 20000)],
             1, 5),
            # The doubles written "9.99999e-319" and "1e-318", which a merge
            # reads as one: every range on one side of the boundary between
            # them, whatever the splitters.
            ("texts on both sides of a merge boundary",
             [[rng.choice(subnormals) for _ in range(n)] for n in (20000, 7000, 13000)], 4, 3),
        ]
        for name, runs_values, partitions, *per in cases:
            with self.subTest(name):
                self.check(runs_values, partitions, *per)

    def test_keys_of_texts_read_as_other_values(self):
        # Every double near 1e-318 (the one place where six digits come near
        # the doubles' spacing) and across the subnormals, both signs: the
        # keys of their texts ascend with the doubles, and two texts that
        # differ have keys that differ.
        rng = random.Random(8)
        near = [struct.unpack("<d", struct.pack("<q", b))[0] for b in range(202300, 202500)]
        spread = sorted(struct.unpack("<d", struct.pack("<q", rng.randrange(1, 1 << 52)))[0]
                        for _ in range(20000))
        for name, doubles in (("near 1e-318", near), ("subnormals", spread)):
            with self.subTest(name):
                values = sorted([-d for d in doubles] + doubles)
                texts = [b"%g" % v for v in values]
                keys = [text_key(t) for t in texts]
                self.assertEqual(keys, sorted(keys))
                for (a, ka), (b, kb) in zip(zip(texts, keys), zip(texts[1:], keys[1:])):
                    self.assertEqual(a == b, ka == kb, (a, b))

    def test_samples_are_every_step_th_line(self):
        # Lines of every length from 3 to 15 bytes, over many scan blocks, so
        # that sampled lines begin in one block and end in the next.
        rng = random.Random(9)
        data = run_bytes([float("%g" % rng.uniform(-1e6, 1e6)) * 10.0 ** rng.randint(-300, 300)
                          for _ in range(150000)], rng)
        path = self.write("run", data)
        starts = [0] + [i + 1 for i, byte in enumerate(data) if byte == 10][:-1]
        for step in (1, 7, 4096):
            with self.subTest(step=step):
                lines, keys, offsets = scan_run(path, step)
                self.assertEqual(lines, len(starts))
                self.assertEqual(offsets.tolist(), starts[::step])
                self.assertEqual(keys.tolist(), [key_of_line(data[s:data.index(b"\n", s)])
                                                 for s in starts[::step]])

    def test_more_partitions_than_lines(self):
        parts = self.check([[3.0], [1.0, 2.0]], 7)
        self.assertEqual(sorted(float(line) for p in parts for line in p), [1.0, 2.0, 3.0])

    def test_no_lines(self):
        parts = self.check([[], []], 3)
        self.assertEqual(parts, [[], [], []])

    def test_equal_values_split_inside_runs(self):
        # 3 runs of one value into 6 parts: each run must be cut in two.
        parts = self.check([[1.0] * 30000] * 3, 6)
        self.assertEqual(len([p for p in parts if p]), 6)


if __name__ == "__main__":
    unittest.main()
