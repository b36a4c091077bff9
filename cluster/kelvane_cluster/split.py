"""Splits the inputs at line ends into chunks for the sort tasks."""

import os
from dataclasses import dataclass

from .lines import line_start_at_or_after

PROBE = 64 << 10


@dataclass(frozen=True)
class Chunk:
    index: int  # position among all chunks, in input order
    input_index: int
    path: str
    start: int
    end: int

    def describe(self):
        return f"chunk {self.index} ({self.path}, bytes {self.start}-{self.end})"


def split_input(fd, size, chunk_size):
    """Byte ranges of whole lines, each starting at the first line start at
    or after a multiple of chunk_size; a line longer than a chunk stays in
    one range."""
    bounds = [0]
    nominal = chunk_size
    while nominal < size:
        start = line_start_at_or_after(fd, nominal, size, PROBE)
        if start > bounds[-1] and start < size:
            bounds.append(start)
        nominal = max(nominal + chunk_size, start)
    bounds.append(size)
    return [(a, b) for a, b in zip(bounds, bounds[1:]) if b > a]


def split_inputs(paths, sizes, chunk_size):
    """Chunks of all inputs, numbered in input order."""
    chunks = []
    for input_index, (path, size) in enumerate(zip(paths, sizes)):
        fd = os.open(path, os.O_RDONLY)
        try:
            for start, end in split_input(fd, size, chunk_size):
                chunks.append(Chunk(len(chunks), input_index, path, start, end))
        finally:
            os.close(fd)
    return chunks
