"""The map task: one chunk of an input sorted by Kelvane into a run on the
shared filesystem, with the run's samples and the chunk's invalid lines.

Kelvane reads the chunk once, through a pipe fed from the input where it
lies, and writes the run straight to the shared filesystem, under a fresh
temporary name. It sorts in its one order (the form with -o: -0 before 0,
equal values in input order, on every block size), which is the order that
the merge of the runs takes them to be in; two attempts at the same chunk
write the same bytes, and the first run committed is the one kept. The
samples (byte offsets) are taken from the committed file."""

import os
from dataclasses import dataclass

import numpy

from .files import committed_file
from .kelvane import check_count, copy_invalid_lines, make_scratch, remove_scratch, run_kelvane
from .sample import sampling_step, scan_run


@dataclass
class Run:
    index: int
    path: str
    size: int
    lines: int
    step: int
    sample_keys: numpy.ndarray
    sample_offsets: numpy.ndarray
    invalid_count: int
    invalid_path: str


def run_name(job_dir, index):
    return os.path.join(job_dir, f"run-{index:06d}")


def sort_chunk(kelvane, index, path, start, end, job_dir, samples_per_run):
    """Sorts bytes [start, end) of path, chunk index, into its run."""
    scratch = make_scratch()
    try:
        final = run_name(job_dir, index)
        with committed_file(job_dir, final) as (_, temporary):
            console = run_kelvane(kelvane, [[(path, start, end)]], temporary, scratch)
        # The committed run, which is this attempt's unless another one
        # committed first; its pages are still in this machine's cache.
        size = os.path.getsize(final)
        step = sampling_step(size, samples_per_run)
        lines, keys, offsets = scan_run(final, step)
        check_count(console, lines, f"chunk {index}, whose run")

        invalid_path = final + ".invalid"
        with committed_file(job_dir, invalid_path) as (fd, _):
            invalid_count = copy_invalid_lines(console, fd)
        return Run(index, final, size, lines, step, keys, offsets, invalid_count,
                   invalid_path)
    finally:
        remove_scratch(scratch)
