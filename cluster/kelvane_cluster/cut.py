"""Cuts a sorted run at the splitters by binary search on byte offsets, so
that a cut reads a few pages of the run, not the run. Lines are compared by
their order keys (order.py): -0 before 0, and each text as the value it was
written from."""

import os

from .files import TaskFailed
from .lines import line_start_at_or_after
from .order import text_key

WINDOW = 4096


def line_at(fd, start, size):
    """(order key, offset of the next line) of the line that starts at start."""
    text = b""
    at = start
    while at < size:
        block = os.pread(fd, 64, at)
        if not block:
            break
        end = block.find(b"\n")
        if end >= 0:
            return text_key((text + block[:end]).rstrip(b"\r")), at + end + 1
        text += block
        at += len(block)
    return text_key(text.rstrip(b"\r")), size


def first_line_where(fd, size, holds):
    """The offset of the first line whose order key holds (the keys of the run
    ascend, so holds is false up to some line and true from there), or size."""
    low, high = 0, size  # every line before low fails; high holds or is size
    while high - low > WINDOW:
        start = line_start_at_or_after(fd, (low + high) // 2, size, WINDOW)
        if start >= high:
            break
        key, following = line_at(fd, start, size)
        if holds(key):
            high = start
        else:
            low = following
    data = os.pread(fd, high - low, low)
    position = 0
    while position < len(data):
        end = data.find(b"\n", position)
        if end < 0:
            end = len(data)
        if holds(text_key(data[position:end].rstrip(b"\r"))):
            return low + position
        position = end + 1
    return high


def cut_offset(fd, size, run, splitter):
    """Where the keys at or above splitter, a key (order key, run, offset),
    begin in this run."""
    if splitter is None:
        return size
    key, splitter_run, offset = splitter
    if run == splitter_run:
        return offset
    if run < splitter_run:
        return first_line_where(fd, size, lambda x: x > key)
    return first_line_where(fd, size, lambda x: x >= key)


def cut_run(path, run, splitters):
    """The offsets that cut the run into len(splitters) + 1 pieces: starts
    of pieces 0..P-1 and the run's size."""
    fd = os.open(path, os.O_RDONLY)
    try:
        size = os.fstat(fd).st_size
        cuts = [0] + [cut_offset(fd, size, run, s) for s in splitters] + [size]
    finally:
        os.close(fd)
    if any(a > b for a, b in zip(cuts, cuts[1:])):
        raise TaskFailed(f"{path}: the run is not sorted")
    return cuts
