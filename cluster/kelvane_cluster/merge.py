"""The reduce task: a partition's pieces of all runs, read where they lie in
the runs and sorted by Kelvane into one part. The part is written under a
fresh temporary name in the job directory and committed there when
complete; only the client moves parts into the output directory, once every
part is there, so that no task, however late, can leave a part in the
output directory of a job that failed."""

import os

from .files import committed_file
from .kelvane import (KelvaneFailed, copy_invalid_lines, make_scratch, remove_scratch,
                      run_kelvane, sorted_values)


def part_name(out_dir, index):
    return os.path.join(out_dir, f"part-{index:05d}")


def merge_pieces(kelvane, pieces, output, scratch):
    """The pieces, in run order, into output in value order; returns
    Kelvane's console. Each piece is sorted already: they pass as one
    stream, which Kelvane sorts."""
    console = run_kelvane(kelvane, [pieces], output, scratch)
    with open(os.devnull, "wb") as sink:
        rejected = copy_invalid_lines(console, sink.fileno())
    if rejected:
        raise KelvaneFailed(f"Kelvane rejected {rejected} lines of its own runs")
    return console


def merge_partition(kelvane, index, pieces, job_dir, mode):
    """Writes part index into job_dir with the given permissions; returns
    its number of values."""
    scratch = make_scratch()
    try:
        with committed_file(job_dir, part_name(job_dir, index)) as (_, temporary):
            console = merge_pieces(kelvane, pieces, temporary, scratch)
            os.chmod(temporary, mode)
        return sorted_values(console)
    finally:
        remove_scratch(scratch)
