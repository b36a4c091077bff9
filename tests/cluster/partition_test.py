"""Sampling, splitters and cuts together, against the plain definition: the
pieces of partition q, taken from every run, hold values no greater than
those of partition q + 1, cover every line exactly once, and no partition
holds more than 1 + 2 / SAMPLES_PER_PARTITION times the mean number of
lines (the bound that the sampling step guarantees, well inside the 1.5
that is promised)."""

import random
import unittest
from types import SimpleNamespace

from cluster_fixture import ScratchTest, value_text

from kelvane_cluster.cut import cut_run
from kelvane_cluster.sample import sampling_step, scan_run
from kelvane_cluster.splitters import SAMPLES_PER_PARTITION, choose_splitters, samples_per_run

BOUND = 1 + 2 / SAMPLES_PER_PARTITION


def run_bytes(values, rng):
    """A run as Kelvane writes it: ascending, -0 and 0 in any order."""
    texts = [value_text(v) for v in values]
    rng.shuffle(texts)
    texts.sort(key=float)
    return b"".join(texts)


class partition_test(ScratchTest):
    def partition(self, runs_values, partitions, seed=1):
        rng = random.Random(seed)
        paths, runs = [], []
        per_run = samples_per_run(partitions, len(runs_values))
        for index, values in enumerate(runs_values):
            data = run_bytes(values, rng)
            path = self.write(f"run-{index}", data)
            step = sampling_step(len(data), per_run)
            lines, sample_values, sample_offsets = scan_run(path, step)
            self.assertEqual(lines, len(values))
            self.assertEqual(len(sample_values), (lines + step - 1) // step)
            runs.append(SimpleNamespace(index=index, lines=lines, step=step,
                                        sample_values=sample_values,
                                        sample_offsets=sample_offsets))
            paths.append(path)
        splitters = choose_splitters(runs, partitions)
        self.assertEqual(len(splitters), partitions - 1)
        cuts = [cut_run(path, run.index, splitters) for path, run in zip(paths, runs)]
        parts = [[] for _ in range(partitions)]
        for path, cut in zip(paths, cuts):
            data = self.read(path)
            self.assertEqual((cut[0], cut[-1]), (0, len(data)))
            for q in range(partitions):
                piece = data[cut[q]:cut[q + 1]]
                self.assertTrue(cut[q] == 0 or data[cut[q] - 1:cut[q]] == b"\n",
                                "a cut inside a line")
                parts[q] += [line for line in piece.split(b"\n") if line]
        return parts

    def check(self, runs_values, partitions, bound=BOUND):
        """The parts, as lists of values."""
        texts = self.partition(runs_values, partitions)
        total = sum(len(values) for values in runs_values)
        self.assertEqual(sorted(line for part in texts for line in part),
                         sorted(value_text(v)[:-1] for values in runs_values for v in values))
        parts = [[float(line) for line in part] for part in texts]
        for lower, upper in zip(parts, parts[1:]):
            if lower and upper:
                self.assertLessEqual(max(lower), min(upper))
        if total >= partitions:
            largest = max(len(p) for p in parts)
            self.assertLessEqual(largest, bound * total / partitions,
                                 f"sizes {[len(p) for p in parts]}")
        return parts

    def test_cases(self):
        rng = random.Random(7)

        def uniform(n):
            return [float("%g" % rng.uniform(-1e6, 1e6)) for _ in range(n)]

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
        ]
        for name, runs_values, partitions in cases:
            with self.subTest(name):
                self.check(runs_values, partitions)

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
                lines, values, offsets = scan_run(path, step)
                self.assertEqual(lines, len(starts))
                self.assertEqual(offsets.tolist(), starts[::step])
                self.assertEqual(values.tolist(),
                                 [float(data[s:data.index(b"\n", s)]) for s in starts[::step]])

    def test_more_partitions_than_lines(self):
        parts = self.check([[3.0], [1.0, 2.0]], 7)
        self.assertEqual(sorted(v for p in parts for v in p), [1.0, 2.0, 3.0])

    def test_no_lines(self):
        parts = self.check([[], []], 3)
        self.assertEqual(parts, [[], [], []])

    def test_equal_values_split_inside_runs(self):
        # 3 runs of one value into 6 parts: each run must be cut in two.
        parts = self.check([[1.0] * 30000] * 3, 6)
        self.assertEqual(len([p for p in parts if p]), 6)


if __name__ == "__main__":
    unittest.main()
