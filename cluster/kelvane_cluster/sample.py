"""Exact samples of a sorted run: every k-th line, with its value and byte
offset, so that the client can place splitters by line counts.

Every line of a run is a value as Kelvane writes it: 3 to 15 bytes with its
CR LF ("0", up to "-1.23457e-308")."""

import os

import numpy

from .files import TaskFailed

MAX_LINE = 15
SCAN_BLOCK = 4 << 20


def sampling_step(run_size, samples_per_run):
    """k for a run of run_size bytes: never more than lines / samples_per_run,
    since a run of that size holds at least run_size / MAX_LINE lines."""
    return max(1, run_size // (MAX_LINE * samples_per_run))


def scan_run(path, step):
    """The line count of the run at path and its samples: the lines whose
    index is a multiple of step, as (values, offsets) arrays."""
    values, offsets = [], []
    lines = 0
    base = 0  # file offset of pending[0]
    pending = b""
    fd = os.open(path, os.O_RDONLY)
    try:
        while True:
            block = os.read(fd, SCAN_BLOCK)
            if not block:
                break
            data = pending + block if pending else block
            ends = numpy.flatnonzero(numpy.frombuffer(data, dtype=numpy.uint8) == 10)
            if len(ends) == 0:
                pending = data
                continue
            starts = numpy.empty_like(ends)
            starts[0] = 0
            starts[1:] = ends[:-1] + 1
            first = (-lines) % step
            for start, end in zip(starts[first::step].tolist(), ends[first::step].tolist()):
                values.append(float(data[start:end]))
                offsets.append(base + start)
            lines += len(ends)
            consumed = int(ends[-1]) + 1
            pending = data[consumed:]
            base += consumed
    finally:
        os.close(fd)
    if pending:
        raise TaskFailed(f"{path}: the run does not end with a line end")
    return lines, numpy.array(values, dtype=numpy.float64), numpy.array(offsets, dtype=numpy.int64)
