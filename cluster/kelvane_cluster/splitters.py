"""Range splitters from the runs' samples.

Every line of every run has a key (value, run index, byte offset), and no
two lines share one, so that equal values can still be split anywhere: a
file of one repeated value splits as evenly as any other. A splitter is such
a key; partition q holds the keys from splitter q - 1 up to splitter q.

A sample of run j stands for the step_j lines from it to the next sample.
Counting step_j for each sample below a key overstates the lines below it
by less than step_j in each run, so by less than the sum of the steps in
all, and the first sample whose count reaches a target overshoots it by less
than the largest step. Each step is at most lines / samples_per_run of its
run (sample.sampling_step), so every splitter lands within
lines / samples_per_run of its target."""

import numpy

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
    """partitions - 1 splitters, each a key (value, run, offset), or None
    where the data ends first; from runs, records with .index, .lines,
    .step, .sample_values and .sample_offsets."""
    total = sum(run.lines for run in runs)
    if partitions <= 1:
        return []
    values = numpy.concatenate([run.sample_values for run in runs] + [numpy.empty(0)])
    offsets = numpy.concatenate(
        [run.sample_offsets for run in runs] + [numpy.empty(0, dtype=numpy.int64)]
    )
    run_ids = numpy.concatenate(
        [numpy.full(len(run.sample_values), run.index, dtype=numpy.int64) for run in runs]
        + [numpy.empty(0, dtype=numpy.int64)]
    )
    weights = numpy.concatenate(
        [numpy.full(len(run.sample_values), run.step, dtype=numpy.int64) for run in runs]
        + [numpy.empty(0, dtype=numpy.int64)]
    )
    order = numpy.lexsort((offsets, run_ids, values))
    below = numpy.concatenate(([0], numpy.cumsum(weights[order])[:-1])) if len(order) else []
    splitters = []
    for q in range(1, partitions):
        target = q * total / partitions
        i = int(numpy.searchsorted(below, target, side="left"))
        if i >= len(order):
            splitters.append(None)
        else:
            j = order[i]
            splitters.append((float(values[j]), int(run_ids[j]), int(offsets[j])))
    return splitters
