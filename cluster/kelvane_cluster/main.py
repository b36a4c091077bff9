"""cluster-sort: the steps in the order the data takes them (split, sort
runs, sample, cut, merge, commit) and the cleanup on every path."""

import collections
import os
import shutil
import signal
import sys
import tempfile
import time

from . import engine, inputs, options as command_line
from .cut import cut_run
from .merge import merge_partition, part_name
from .sort_runs import sort_chunk
from .split import split_inputs
from .splitters import choose_splitters, samples_per_run

EXIT_FAILED = 1
EXIT_UNUSABLE = 2

MIN_CHUNK = 16 << 20
MAX_CHUNK = 1 << 30


class Stop(Exception):
    """A failure already reported on the console."""


def say(text=""):
    print(text, flush=True)


def error(text):
    sys.stdout.flush()
    print(f"Error: {text}", file=sys.stderr, flush=True)


def chunk_size_for(total, slots):
    """About four chunks per task slot, so that the slots stay busy to the
    end of the phase, within bounds that keep runs few and tasks short."""
    return min(MAX_CHUNK, max(MIN_CHUNK, total // (4 * max(1, slots)) + 1))


def report_invalid_lines(runs, chunks):
    """Kelvane's reports of invalid lines, grouped by input file (the runs
    are in input order)."""
    counts = collections.Counter()
    for run in runs:
        counts[chunks[run.index].input_index] += run.invalid_count
    current = None
    out = sys.stdout.buffer
    for run in runs:
        if not run.invalid_count:
            continue
        chunk = chunks[run.index]
        if chunk.input_index != current:
            current = chunk.input_index
            out.write(f"Invalid lines in {chunk.path} ({counts[current]}):\n".encode())
        with open(run.invalid_path, "rb") as file:
            shutil.copyfileobj(file, out)
    out.flush()


def pieces_of(partition, runs, cuts):
    return [(run.path, cut[partition], cut[partition + 1]) for run, cut in zip(runs, cuts)]


def file_mode():
    """The permissions a new file of the user gets (the client's umask)."""
    umask = os.umask(0o22)
    os.umask(umask)
    return 0o666 & ~umask


def run_or_stop(client, function, calls, name, subject):
    """engine.run_phase, with every failed task reported by subject(i)."""
    try:
        return engine.run_phase(client, function, calls, name)
    except engine.PhaseFailed as failed:
        for i, message in failed.failures:
            error(f"{subject(i)} failed: {message}")
        raise Stop() from None


def sort_on_cluster(client, opts, sizes, job_dir):
    """Every phase; returns the line count of each part."""
    slots = engine.worker_slots(client)
    partitions = opts.partitions or slots
    chunk_size = opts.chunk_size or chunk_size_for(sum(sizes), slots)
    chunks = split_inputs(opts.inputs, sizes, chunk_size)
    say(f"Sorting {len(opts.inputs)} inputs ({sum(sizes)} bytes) in {len(chunks)} chunks "
        f"on {slots} task slots into {partitions} parts")

    problems = engine.check_workers(client, opts.kelvane, job_dir, opts.inputs)
    if problems:
        for problem in problems:
            error(problem)
        raise Stop()

    binary = engine.kelvane_binary(client, opts.kelvane)
    started = time.monotonic()
    per_run = samples_per_run(partitions, len(chunks))
    runs = run_or_stop(
        client, sort_chunk,
        [(binary, c.index, c.path, c.start, c.end, job_dir, per_run) for c in chunks],
        "sort-chunk", lambda i: f"sorting {chunks[i].describe()}")
    lines = sum(run.lines for run in runs)
    say(f"Sorted {len(chunks)} chunks into runs: {lines} values in "
        f"{time.monotonic() - started:.1f} s")
    report_invalid_lines(runs, chunks)

    started = time.monotonic()
    splitters = choose_splitters(runs, partitions)
    cuts = run_or_stop(
        client, cut_run, [(run.path, run.index, splitters) for run in runs], "cut-run",
        lambda i: f"cutting the run of {chunks[i].describe()}")
    say(f"Cut {len(runs)} runs at {len(splitters)} splitters in "
        f"{time.monotonic() - started:.1f} s")

    started = time.monotonic()
    part_lines = run_or_stop(
        client, merge_partition,
        [(binary, q, pieces_of(q, runs, cuts), opts.out_dir, job_dir, file_mode())
         for q in range(partitions)],
        "merge-partition", lambda q: f"merging {os.path.basename(part_name(opts.out_dir, q))}")
    say(f"Merged {partitions} parts in {time.monotonic() - started:.1f} s")
    return part_lines


def remove_job(job_dir, out_dir, created_out_dir, succeeded):
    """Removes the runs and temporary files; after a failure also every part
    and the output directory if this run created it."""
    for _ in range(5):  # a task still running may add a file meanwhile
        shutil.rmtree(job_dir, ignore_errors=True)
        if not os.path.lexists(job_dir):
            break
        time.sleep(0.2)
    if succeeded:
        return
    for name in os.listdir(out_dir):
        if name.startswith("part-"):
            os.unlink(os.path.join(out_dir, name))
    if created_out_dir:
        try:
            os.rmdir(out_dir)
        except OSError:
            pass


class Interrupted(KeyboardInterrupt):
    def __init__(self, number):
        super().__init__()
        self.number = number


def end_by_signal(number, frame):
    raise Interrupted(number)


def main(arguments):
    opts = command_line.parse(arguments)
    problems, sizes = inputs.check(opts.inputs, opts.out_dir)
    if problems:
        for problem in problems:
            error(problem)
        return EXIT_UNUSABLE
    for number in (signal.SIGTERM, signal.SIGHUP):
        signal.signal(number, end_by_signal)

    started = time.monotonic()
    created_out_dir = not os.path.lexists(opts.out_dir)
    succeeded = False
    job_dir = None
    try:
        with engine.open_cluster(opts.scheduler, opts.local_workers) as client:
            for line in engine.dashboard_lines(client):
                say(line)
            if created_out_dir:
                os.mkdir(opts.out_dir, 0o777)
            job_dir = tempfile.mkdtemp(prefix=".cluster-sort-", dir=opts.out_dir)
            part_lines = sort_on_cluster(client, opts, sizes, job_dir)
            succeeded = True
    except Stop:
        pass
    except KeyboardInterrupt as interruption:
        error("interrupted; the parts written so far are removed")
        return 128 + getattr(interruption, "number", signal.SIGINT)
    except OSError as failure:
        error(str(failure))
    except Exception as failure:  # the cluster's own failures: a lost scheduler, a time-out
        error(f"{type(failure).__name__}: {failure}")
    finally:
        if job_dir is not None:
            remove_job(job_dir, opts.out_dir, created_out_dir, succeeded)
        elif created_out_dir and not succeeded and os.path.isdir(opts.out_dir):
            os.rmdir(opts.out_dir)
    if not succeeded:
        return EXIT_FAILED

    total = sum(part_lines)
    mean = total / len(part_lines)
    largest = max(part_lines)
    balance = f", {largest / mean:.2f} times the mean" if total else ""
    say(f"Done: {total} values in {len(part_lines)} parts in {opts.out_dir} "
        f"(largest {largest} values{balance}) in {time.monotonic() - started:.1f} s")
    return 0

