"""The reduce task: a partition's pieces of all runs, sorted by Kelvane into
one part. The part is written under a fresh temporary name beside the runs
and linked into the output directory when complete, so that a retried or
killed attempt never leaves half a part."""

import os

from .files import committed_file, copy_ranges
from .kelvane import (KelvaneFailed, check_count, copy_invalid_lines, make_scratch,
                      remove_scratch, run_kelvane)


def part_name(out_dir, index):
    return os.path.join(out_dir, f"part-{index:05d}")


def merge_partition(kelvane, index, pieces, out_dir, job_dir, mode):
    """Writes part index of out_dir with the given permissions; returns its
    number of lines."""
    scratch = make_scratch()
    try:
        local_input = os.path.join(scratch, "pieces")
        lines = copy_ranges(pieces, local_input)
        with committed_file(job_dir, part_name(out_dir, index)) as (_, temporary):
            console = run_kelvane(kelvane, local_input, temporary, scratch)
            with open(os.devnull, "wb") as sink:
                rejected = copy_invalid_lines(console, sink.fileno())
            if rejected:
                raise KelvaneFailed(f"Kelvane rejected {rejected} lines of its own runs")
            check_count(console, lines, f"the pieces of part {index}, which")
            os.chmod(temporary, mode)
        return lines
    finally:
        remove_scratch(scratch)
