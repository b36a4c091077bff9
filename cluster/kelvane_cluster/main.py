"""cluster-sort: the steps in the order the data takes them (split, sort
runs, sample, cut, merge, commit) and the cleanup on every path."""

import collections
import os
import shutil
import signal
import sys
import tempfile
import threading
import time
import traceback

from . import engine, inputs, options as command_line
from .cut import cut_run
from .engine import plural
from .merge import merge_partition, part_name
from .sort_runs import sort_chunk
from .split import split_inputs
from .splitters import cut_points, samples_per_run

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


def ranges_of(span, runs, cuts):
    """The ranges that a partition merges, each its pieces of all runs, in
    run order."""
    return [[(run.path, cut[r], cut[r + 1]) for run, cut in zip(runs, cuts)]
            for r in range(*span)]


def file_mode():
    """The permissions a new file of the user gets (the client's umask)."""
    umask = os.umask(0o22)
    os.umask(umask)
    return 0o666 & ~umask


def run_or_stop(client, function, calls, name, subject, timeout):
    """engine.run_phase, with every failed task reported by subject(i)."""
    try:
        return engine.run_phase(client, function, calls, name, timeout)
    except engine.PhaseFailed as failed:
        for i, message in failed.failures:
            error(f"{subject(i)} failed: {message}")
        raise Stop() from None


def sort_on_cluster(client, opts, sizes, job_dir, job):
    """Every phase, the parts left in job_dir; returns the number of values
    and the byte size of each part."""
    workers = engine.workers_present(client)
    say(f"Cluster: {workers.describe()}")
    partitions = opts.partitions or workers.slots
    chunk_size = opts.chunk_size or chunk_size_for(sum(sizes), workers.slots)
    chunks = split_inputs(opts.inputs, sizes, chunk_size)
    say(f"Sorting {plural(len(opts.inputs), 'input')} ({plural(sum(sizes), 'byte')}) in "
        f"{plural(len(chunks), 'chunk')} on {plural(workers.slots, 'task slot')} into "
        f"{plural(partitions, 'part')}")

    problems = engine.check_workers(client, opts.kelvane, job_dir, opts.inputs)
    if problems:
        for problem in problems:
            error(problem)
        raise Stop()

    binary = engine.kelvane_binary(client, opts.kelvane, job)
    # Each partition is merged in as many ranges at once, each on a thread,
    # as the most threads a run has.
    per_partition = max((threads for _, threads in binary[1]), default=1)
    started = time.monotonic()
    per_run = samples_per_run(partitions * per_partition, len(chunks))
    runs = run_or_stop(
        client, sort_chunk,
        [(binary, c.index, c.path, c.start, c.end, job_dir, per_run) for c in chunks],
        "sort-chunk", lambda i: f"sorting {chunks[i].describe()}", opts.timeout)
    lines = sum(run.lines for run in runs)
    say(f"Sorted {plural(len(chunks), 'chunk')} into runs: {plural(lines, 'value')} in "
        f"{time.monotonic() - started:.1f} s")
    report_invalid_lines(runs, chunks)

    started = time.monotonic()
    points, spans = cut_points(runs, partitions, per_partition)
    cuts = run_or_stop(
        client, cut_run, [(run.path, run.index, points) for run in runs], "cut-run",
        lambda i: f"cutting the run of {chunks[i].describe()}", opts.timeout)
    say(f"Cut {plural(len(runs), 'run')} at {plural(len(points), 'point')} in "
        f"{time.monotonic() - started:.1f} s")

    started = time.monotonic()
    part_sizes = run_or_stop(
        client, merge_partition,
        [(binary, q, ranges_of(spans[q], runs, cuts), job_dir, file_mode())
         for q in range(partitions)],
        "merge-partition", lambda q: f"merging {os.path.basename(part_name(opts.out_dir, q))}",
        opts.timeout)
    # Each merge copies its pieces' lines as they are, so the parts hold
    # the runs' bytes; no part is left out or counted twice.
    run_bytes = sum(run.size for run in runs)
    if sum(part_sizes) != run_bytes:
        error(f"the parts hold {sum(part_sizes)} bytes, the runs {run_bytes}")
        raise Stop()
    say(f"Merged {plural(partitions, 'part')} in {time.monotonic() - started:.1f} s")
    return lines, part_sizes


def publish_parts(job_dir, out_dir, count, published):
    """Moves the parts from the job directory, where the tasks left them,
    into the output directory, never replacing a file there; each part's
    name is added to published once it is there."""
    for q in range(count):
        try:
            os.link(part_name(job_dir, q), part_name(out_dir, q))
        except FileExistsError:
            raise OSError(f"{part_name(out_dir, q)} appeared while this run went on (another "
                          "run into the same OUTDIR?); it is left as it is") from None
        published.append(part_name(out_dir, q))


def remove_job(job_dir, out_dir, created_out_dir, succeeded, removals, published):
    """Removes the runs and temporary files; after a failure also the parts
    this run put in the output directory (published), and that directory if
    this run created it. Parts of another run there are not this run's.

    The job directory is renamed first: a task on a worker that the client
    could not reach may still create files in it, by its name, and would
    otherwise keep the removal from ever finishing. After a success the
    removal goes on in a thread of removals, while the cluster shuts down:
    the kernel takes a while to let go of the runs' pages."""
    doomed = job_dir + ".removed"
    try:
        os.rename(job_dir, doomed)
    except OSError:
        doomed = job_dir
    if succeeded:
        remover = threading.Thread(target=shutil.rmtree, args=(doomed, True))
        try:
            remover.start()
            removals.append(remover)
        except RuntimeError:  # no thread to be had (a memory limit): at once
            shutil.rmtree(doomed, ignore_errors=True)
        return
    shutil.rmtree(doomed, ignore_errors=True)
    for path in published:
        try:
            os.unlink(path)
        except FileNotFoundError:
            pass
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


ENDING_SIGNALS = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP)


def run_job(client, opts, sizes, created_out_dir, removals):
    """The job on a cluster that is up; returns the number of values and the
    byte size of each part.
    Every Kelvane process of the job is ended before its files are removed,
    whichever way it ends."""
    for line in engine.dashboard_lines(client):
        say(line)
    if created_out_dir:
        os.mkdir(opts.out_dir, 0o777)
    job_dir = tempfile.mkdtemp(prefix=".cluster-sort-", dir=opts.out_dir)
    succeeded = False
    scheduler_lost = False
    job = None
    published = []
    try:
        job = engine.start_job(client)
        lines, part_sizes = sort_on_cluster(client, opts, sizes, job_dir, job)
        publish_parts(job_dir, opts.out_dir, len(part_sizes), published)
        succeeded = True
        return lines, part_sizes
    except engine.SchedulerLost:
        scheduler_lost = True
        raise
    finally:
        # A second signal must not cut the cleanup short; every wait in it
        # is bounded.
        for number in ENDING_SIGNALS:
            signal.signal(number, signal.SIG_IGN)
        if job is not None and not scheduler_lost:
            engine.end_job(client, job, opts.timeout)
        remove_job(job_dir, opts.out_dir, created_out_dir, succeeded, removals, published)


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
    done = None
    removals = []
    try:
        with engine.open_cluster(opts.scheduler, opts.local_workers, opts.timeout) as client:
            done = run_job(client, opts, sizes, created_out_dir, removals)
    except Stop:
        pass
    except KeyboardInterrupt as interruption:
        error("interrupted; the parts written so far are removed")
        return 128 + getattr(interruption, "number", signal.SIGINT)
    except OSError as failure:  # the cluster's own failures: a lost scheduler, a time-out
        error(str(failure))
    except Exception:  # a fault in this program: where it is matters more than its message
        traceback.print_exc()
    finally:
        for remover in removals:
            remover.join()
        if done is None and created_out_dir and os.path.isdir(opts.out_dir):
            try:
                os.rmdir(opts.out_dir)
            except OSError:
                pass
    if done is None:
        return EXIT_FAILED

    lines, part_sizes = done
    total = sum(part_sizes)
    largest = max(part_sizes)
    balance = f", {largest * len(part_sizes) / total:.2f} times the mean" if total else ""
    say(f"Done: {plural(lines, 'value')} ({plural(total, 'byte')}) in "
        f"{plural(len(part_sizes), 'part')} in {opts.out_dir} "
        f"(largest {largest} bytes{balance}) in {time.monotonic() - started:.1f} s")
    return 0
