"""Exact samples of a sorted run: every k-th line, with its order key
(order.py) and byte offset, so that the client can place splitters by line
counts.

Every line of a run is a value as Kelvane writes it: 3 to 15 bytes with its
CR LF ("0", up to "-1.23457e-308")."""

import os

import numpy

from .files import TaskFailed
from .order import text_key

MAX_LINE = 15
# Small enough to stay in the processor's cache from the read to the
# compare, and that most blocks hold no sample.
SCAN_BLOCK = 64 << 10


def sampling_step(run_size, samples_per_run):
    """k for a run of run_size bytes: never more than lines / samples_per_run,
    since a run of that size holds at least run_size / MAX_LINE lines."""
    return max(1, run_size // (MAX_LINE * samples_per_run))


def scan_run(path, step):
    """The line count of the run at path and its samples: the lines whose
    index is a multiple of step, as (order keys, offsets) arrays.

    Most blocks hold no sample: they only count their line ends (numpy's
    compare and count is many times faster than bytes.count), and only a
    block where a sampled line ends has its line ends listed."""
    keys, offsets = [], []
    lines = 0  # line ends before the block
    base = 0  # file offset of the block
    tail = b""  # the start of a line that the block goes on with
    fd = os.open(path, os.O_RDONLY)
    try:
        while True:
            block = os.read(fd, SCAN_BLOCK)
            if not block:
                break
            ends_here = numpy.frombuffer(block, dtype=numpy.uint8) == 10
            count = int(numpy.count_nonzero(ends_here))
            first = -(-lines // step) * step  # the next sampled line
            if first < lines + count:
                ends = numpy.flatnonzero(ends_here)
                for i in range(first, lines + count, step):
                    k = i - lines
                    end = int(ends[k])
                    if k == 0:
                        text, start = tail + block[:end], base - len(tail)
                    else:
                        start = int(ends[k - 1]) + 1
                        text, start = block[start:end], base + start
                    keys.append(text_key(text.rstrip(b"\r")))
                    offsets.append(start)
            if count:
                tail = block[block.rindex(b"\n") + 1:]
            else:
                tail += block
            lines += count
            base += len(block)
    finally:
        os.close(fd)
    if tail:
        raise TaskFailed(f"{path}: the run does not end with a line end")
    return lines, numpy.array(keys, dtype=numpy.int64), numpy.array(offsets, dtype=numpy.int64)
