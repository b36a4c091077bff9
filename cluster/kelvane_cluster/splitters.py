"""Range splitters from the runs' samples.

Every line of every run has a key (value, run index, byte offset), and no
two lines share one, so that equal values can still be split anywhere: a
file of one repeated value splits as evenly as any other. The value stands
as its order key (order.py), so that -0 comes before 0 as in Kelvane's
order. A splitter is such a key; partition q holds the keys from splitter
q - 1 up to splitter q. In that order of keys the runs, in input order, are
merged into the parts: equal values by run, and within a run by offset, as
one Kelvane run over the inputs has them.

A sample of run j stands for the step_j lines from it to the next sample.
Counting step_j for each sample below a key overstates the lines below it
by less than step_j in each run, so by less than the sum of the steps in
all, and the first sample whose count reaches a target overshoots it by less
than the largest step. Each step is at most lines / samples_per_run of its
run (sample.sampling_step), so every splitter lands within
lines / samples_per_run of its target."""

import numpy

from .order import MERGE_BOUNDARIES

# With this many samples per run for each partition, every boundary is
# within 1/32 of a partition of its target and every partition within 1/16
# of the mean.
SAMPLES_PER_PARTITION = 32
# The client holds the samples of all runs at once; beyond this many, fewer
# are taken of each run and the bound above loosens.
MAX_SAMPLES = 8_000_000


def samples_per_run(partitions, runs):
    """How many samples each run should yield, at the least (a run yields up
    to MAX_LINE / 3 times as many, see sample.py)."""
    wanted = SAMPLES_PER_PARTITION * partitions
    affordable = MAX_SAMPLES // (5 * max(1, runs))
    return max(1, min(wanted, affordable))


def choose_splitters(runs, partitions):
    """partitions - 1 splitters, each a key (order key, run, offset), or None
    where the data ends first; from runs, records with .index, .lines,
    .step, .sample_keys and .sample_offsets."""
    total = sum(run.lines for run in runs)
    if partitions <= 1:
        return []
    keys = numpy.concatenate(
        [run.sample_keys for run in runs] + [numpy.empty(0, dtype=numpy.int64)]
    )
    offsets = numpy.concatenate(
        [run.sample_offsets for run in runs] + [numpy.empty(0, dtype=numpy.int64)]
    )
    run_ids = numpy.concatenate(
        [numpy.full(len(run.sample_keys), run.index, dtype=numpy.int64) for run in runs]
        + [numpy.empty(0, dtype=numpy.int64)]
    )
    weights = numpy.concatenate(
        [numpy.full(len(run.sample_keys), run.step, dtype=numpy.int64) for run in runs]
        + [numpy.empty(0, dtype=numpy.int64)]
    )
    order = numpy.lexsort((offsets, run_ids, keys))
    below = numpy.concatenate(([0], numpy.cumsum(weights[order])[:-1])) if len(order) else []
    splitters = []
    for q in range(1, partitions):
        target = q * total / partitions
        i = int(numpy.searchsorted(below, target, side="left"))
        if i >= len(order):
            splitters.append(None)
        else:
            j = order[i]
            splitters.append((int(keys[j]), int(run_ids[j]), int(offsets[j])))
    return splitters


END = (1 << 64, 0, 0)  # sorts after every key: where a splitter of None cuts


def cut_points(runs, partitions, ranges_per_partition, boundaries=MERGE_BOUNDARIES):
    """Where the runs are cut, and which of the ranges between the cuts
    each partition merges: (points, spans). The points, in key order, are
    the splitters of partitions * ranges_per_partition even ranges (so that
    a partition's merge can run on as many threads) and a key for each of
    boundaries, which every run is cut at (order.MERGE_BOUNDARIES: no merge
    reads texts on both sides of one). Range r lies between points r - 1
    and r (the run's start and end at either side); partition q merges the
    ranges spans[q][0] <= r < spans[q][1], in order."""
    per = max(1, ranges_per_partition)
    splitters = choose_splitters(runs, partitions * per)
    marked = [(s if s is not None else END, 0, i) for i, s in enumerate(splitters)]
    marked += [((key, -1, 0), 1, i) for i, key in enumerate(boundaries)]
    marked.sort()
    points = [None if key == END else key for key, _, _ in marked]
    # Splitter q * per - 1 ends partition q - 1.
    ends = {i: position for position, (_, kind, i) in enumerate(marked) if kind == 0}
    bounds = [-1] + [ends[q * per - 1] for q in range(1, partitions)] + [len(points)]
    spans = [(bounds[q] + 1, bounds[q + 1] + 1) for q in range(partitions)]
    return points, spans
