"""The reduce task: a partition's pieces of all runs, sorted by Kelvane into
one part. The part is written under a fresh temporary name beside the runs
and linked into the output directory when complete, so that a retried or
killed attempt never leaves half a part."""

import os

from .files import committed_file, copy_range
from .kelvane import (KelvaneFailed, check_count, copy_invalid_lines, make_scratch,
                      remove_scratch, run_kelvane)


def part_name(out_dir, index):
    return os.path.join(out_dir, f"part-{index:05d}")


def gather_pieces(pieces, target):
    """Concatenates the byte ranges (path, start, end) into target; returns
    the number of lines."""
    lines = 0

    def count(block):
        nonlocal lines
        lines += block.count(b"\n")

    fd = os.open(target, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
    try:
        for path, start, end in pieces:
            if end <= start:
                continue
            source = os.open(path, os.O_RDONLY)
            try:
                copy_range(source, start, end, fd, count)
            finally:
                os.close(source)
    finally:
        os.close(fd)
    return lines


def merge_partition(kelvane, index, pieces, out_dir, job_dir, mode):
    """Writes part index of out_dir with the given permissions; returns its
    number of lines."""
    scratch = make_scratch()
    try:
        local_input = os.path.join(scratch, "pieces")
        lines = gather_pieces(pieces, local_input)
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
