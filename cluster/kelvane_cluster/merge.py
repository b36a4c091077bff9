"""The reduce task: a partition's pieces of all runs, read where they lie in
the runs and merged by Kelvane into one part. Every piece is sorted already,
in Kelvane's one order, so `Kelvane --merge` takes them in one streaming
pass, each a stream of its own, in run order: no value is sorted again, and
each line's text is copied as the run holds it, which is as one Kelvane run
over the inputs writes it (a value below 1e-318 included).

A partition comes cut in ranges of keys (splitters.cut_points), which are
merged at once, each by a Kelvane of its own on one thread, straight into
its place in the part: a merge copies its pieces' bytes, so range r starts
at the bytes of the ranges before it, and each merge must have written
exactly its pieces' bytes.

The part is written under a fresh temporary name in the job directory and
committed there when complete; only the client moves parts into the output
directory, once every part is there, so that no task, however late, can
leave a part in the output directory of a job that failed."""

import concurrent.futures
import os

from .files import committed_file
from .kelvane import (KelvaneFailed, KelvaneRun, allow_files, copy_invalid_lines, files_needed,
                      make_scratch, remove_scratch, streams_allowed)


def part_name(out_dir, index):
    return os.path.join(out_dir, f"part-{index:05d}")


def piece_bytes(pieces):
    return sum(end - start for _, start, end in pieces)


def groups_of(items, limit):
    """items in consecutive groups of at most limit each, of sizes that
    differ by one at most."""
    count = -(-len(items) // limit)
    size, extra = divmod(len(items), count)
    groups, start = [], 0
    for g in range(count):
        end = start + size + (1 if g < extra else 0)
        groups.append(items[start:end])
        start = end
    return groups


def check_merge(run, fd, start, pieces, what):
    """After a merge that exited with 0: it read only runs' lines, and wrote
    its pieces' bytes from start, no more, no less."""
    with open(os.devnull, "wb") as sink:
        rejected = copy_invalid_lines(run.console, sink.fileno())
    if rejected:
        raise KelvaneFailed(f"Kelvane rejected {rejected} lines of its own runs in {what}")
    written = os.lseek(fd, 0, os.SEEK_CUR) - start
    if written != piece_bytes(pieces):
        raise KelvaneFailed(f"Kelvane wrote {written} bytes of {what}, whose pieces hold "
                            f"{piece_bytes(pieces)}")


def wait_all(runs):
    """Waits for every run; the first to fail ends the others. Returns the
    error of the first that failed, or None."""
    errors = []
    with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, len(runs))) as pool:
        futures = [pool.submit(run.wait) for run in runs]
        done, _ = concurrent.futures.wait(futures,
                                          return_when=concurrent.futures.FIRST_EXCEPTION)
        errors = [f.exception() for f in futures if f in done and f.exception() is not None]
        if errors:
            for run in runs:
                run.kill()
    return errors[0] if errors else None


def merge_at_once(kelvane, jobs, scratch):
    """Runs a merge for each of jobs, (pieces, path, start, what), at once:
    the pieces, in order, merged into the file at path from byte start."""
    allow_files(files_needed(sum(len(pieces) for pieces, _, _, _ in jobs)))
    runs, fds = [], []
    try:
        for pieces, path, start, _ in jobs:
            fd = os.open(path, os.O_WRONLY)
            fds.append(fd)
            os.lseek(fd, start, os.SEEK_SET)
            run = KelvaneRun(kelvane, [[piece] for piece in pieces], fd,
                             os.path.join(scratch, f"console-{len(runs)}"), scratch, merge=True)
            run.start()
            runs.append(run)
        started, runs = runs, []
        error = wait_all(started)
        if error is not None:
            raise error
        for run, fd, (pieces, _, start, what) in zip(started, fds, jobs):
            check_merge(run, fd, start, pieces, what)
    finally:
        if runs:  # a start failed: those started before are ended
            for run in runs:
                run.kill()
            wait_all(runs)
        for fd in fds:
            os.close(fd)


def fewer_streams(kelvane, pieces, limit, scratch, name, what):
    """The pieces, or past limit of them, files in scratch that hold the same
    lines in as many streams at most: consecutive groups of pieces merged
    one by one, round after round, so that equal values keep the order of
    their runs."""
    round_number = 0
    while len(pieces) > limit:
        merged = []
        for g, group in enumerate(groups_of(pieces, limit)):
            path = os.path.join(scratch, f"group-{name}-{round_number}-{g}")
            os.close(os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600))
            merge_at_once(kelvane, [(group, path, 0, f"a group of {what}")], scratch)
            merged.append((path, 0, piece_bytes(group)))
        if round_number:
            for path, _, _ in pieces:
                os.unlink(path)
        pieces = merged
        round_number += 1
    return pieces


def merge_ranges(kelvane, ranges, output, scratch, what, limit=None):
    """Merges each of ranges, a list of pieces (path, start, end) in run
    order, into its place in the file output, all at once; returns the
    bytes written. limit bounds the streams of all the merges together (by
    default, what the limit on open files allows)."""
    limit = max(2, limit or streams_allowed())
    ranges = [[piece for piece in pieces if piece[2] > piece[1]] for pieces in ranges]
    ranges = [pieces for pieces in ranges if pieces]
    share = max(2, limit // max(1, len(ranges)))
    jobs, start = [], 0
    for r, pieces in enumerate(ranges):
        named = f"{what}, range {r}" if len(ranges) > 1 else what
        pieces = fewer_streams(kelvane, pieces, share, scratch, str(r), named)
        jobs.append((pieces, output, start, named))
        start += piece_bytes(pieces)
    merge_at_once(kelvane, jobs, scratch)
    return start


def merge_partition(kelvane, index, ranges, job_dir, mode):
    """Writes part index, the merge of ranges, into job_dir with the given
    permissions; returns its size in bytes."""
    scratch = make_scratch()
    try:
        with committed_file(job_dir, part_name(job_dir, index)) as (_, temporary):
            size = merge_ranges(kelvane, ranges, temporary, scratch, f"part {index}")
            os.chmod(temporary, mode)
        return size
    finally:
        remove_scratch(scratch)
