"""Runs the Kelvane binary on a worker: its input comes through pipes fed
from byte ranges of files on the shared filesystem (see feed.py), its output
is a file there, the current directory (where Kelvane keeps its temporary
file) is a scratch directory on the worker's local disk, and the console
goes to a file in it.

A sort reads one stream on its standard input and writes the file it is
given; a merge reads each of its streams through a pipe of its own, named
/dev/fd/N on its command line, and writes on its standard output, a file
opened where the merge's lines belong. Both run in Kelvane's one order (the
forms with -o: -0 before 0, equal values in input order), which --merge
takes its inputs to be in."""

import os
import re
import resource
import shutil
import subprocess
import tempfile

from .feed import Feeders
from .files import TaskFailed, write_all
from .processes import job_processes

INVALID_PREFIX = b"Error: Invalid number  "
BUFFER_LINE = re.compile(rb"^Buffer \d+ sorted \(size=(\d+)\)\.$", re.MULTILINE)
SETPRIV = "/usr/bin/setpriv"


class KelvaneFailed(TaskFailed):
    """Kelvane ended with a failure; the message holds its last console lines."""


def binary(path, threads_by_worker, job):
    """The Kelvane binary as tasks take it: its path, the threads each run
    takes, as (worker address or host, threads) pairs (threads_per_run),
    and the name of the job's process plugin (processes.py). Kelvane would
    otherwise take every CPU of the host in each of the tasks that run there
    at once. A plain tuple, since a class of this package does not travel
    to the workers."""
    return (path, tuple(threads_by_worker), job)


def host_of(address):
    """The host of a Dask address, as the client counts hosts: the IPv4
    address, the IPv6 address without its brackets, or the name."""
    from distributed.comm.addressing import get_address_host

    return get_address_host(address)


def threads_here(threads_by_worker):
    """The threads for a run on this worker: its own share, or on a worker
    that joined after the count was taken (one that replaces a worker that
    died, say) the least share of its host, or 1 on a host not counted;
    none of which can oversubscribe the host."""
    try:
        from distributed import get_worker

        address = get_worker().address
        host = host_of(address)
    except (ImportError, ValueError):
        return 1
    shares = dict(threads_by_worker)
    return shares.get(address, shares.get(host, 1))


def threads_per_run(cpus_by_worker, hosts_by_worker, slots_by_worker):
    """(worker address, threads) pairs, and (host, threads) with the least
    share of each host: each host's usable CPUs shared among the task slots
    of all its workers, at least one thread each, the CPUs left over by an
    even share given one each to the slots of the first workers (in order
    of address), so that the runs of a host, all at once, take its CPUs and
    no more. The runs of a worker of several slots take the same share each,
    the least of its slots'."""
    workers_of = {}
    for worker in sorted(hosts_by_worker):
        workers_of.setdefault(hosts_by_worker[worker], []).append(worker)
    shares = []
    for host, workers in workers_of.items():
        cpus = max(cpus_by_worker.get(worker, 1) for worker in workers)
        slots = sum(slots_by_worker[worker] for worker in workers)
        even, left = divmod(cpus, slots)
        slot = 0
        for worker in workers:
            own = range(slot, slot + slots_by_worker[worker])
            slot = own.stop
            shares.append((worker, max(1, even + (1 if own.stop <= left else 0))))
        shares.append((host, max(1, even)))
    return tuple(sorted(shares))


def make_scratch():
    """A fresh private directory in the Dask worker's local directory, which
    Dask removes with the worker and purges when a killed worker left it."""
    base = None
    try:
        from distributed import get_worker

        base = get_worker().local_directory
    except (ImportError, ValueError):
        pass
    return os.path.abspath(tempfile.mkdtemp(prefix="cluster-sort-", dir=base))


def sort_command(kelvane, output_path, threads):
    """Kelvane sorting the one stream on its standard input into output_path."""
    return [kelvane, "-o", output_path, f"--threads={threads}", "-"]


def merge_command(kelvane, inputs):
    """Kelvane merging inputs, each sorted already, onto its standard output:
    equal values in the order of the inputs, each line's text as it is."""
    return [kelvane, "--merge", "-o", "-", *inputs]


# Descriptors that a merge takes besides two per stream (this process's
# write end and source file, Kelvane's inherited read end and the one it
# opens by name), for the worker's own files and connections.
RESERVED_FILES = 256


def files_needed(streams):
    return 2 * streams + RESERVED_FILES


def streams_allowed():
    """The most streams one merge can have once the soft limit on open files
    is raised to the hard one."""
    _, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if hard == resource.RLIM_INFINITY:
        return 1 << 20
    return max(2, (hard - RESERVED_FILES) // 2)


def allow_files(count):
    """Raises this process's soft limit on open files (which Kelvane
    inherits) to count, within the hard limit."""
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if soft != resource.RLIM_INFINITY and soft < count:
        wanted = count if hard == resource.RLIM_INFINITY else min(count, hard)
        resource.setrlimit(resource.RLIMIT_NOFILE, (wanted, hard))


def with_death_signal(arguments):
    # The task's thread waits for Kelvane, so that thread ends only when
    # the worker process dies; Kelvane then gets SIGTERM, removes its
    # temporary file and ends instead of running on as an orphan.
    if os.access(SETPRIV, os.X_OK):
        return [SETPRIV, "--pdeathsig", "TERM", "--", *arguments]
    return arguments


class KelvaneRun:
    """One Kelvane process of a task, fed by pipes: start(), then wait().

    A sort reads its one stream on its standard input and writes the file
    output names; a merge reads each of its streams, sorted already, as an
    input of its own (/dev/fd/N), in the order given, and writes on its
    standard output, which is the file descriptor output, from where that
    descriptor stands. The console goes to the file console."""

    def __init__(self, kelvane, streams, output, console, cwd, merge=False):
        self.path, self._threads_by_worker, job = kelvane
        self.streams = [list(ranges) for ranges in streams]
        self.output, self.console, self.cwd, self.merge = output, console, cwd, merge
        self._processes = job_processes(job)
        self._process = None
        self._feeders = None

    def start(self):
        if self.merge:
            allow_files(files_needed(len(self.streams)))
        feeders = Feeders(self.streams)
        try:
            if self.merge:
                self.names = [f"/dev/fd/{fd}" for fd in feeders.read_ends]
                command = merge_command(self.path, self.names)
                options = dict(stdin=subprocess.DEVNULL, stdout=self.output,
                               pass_fds=feeders.read_ends)
            else:
                self.names = ["-"]
                command = sort_command(self.path, self.output,
                                       threads_here(self._threads_by_worker))
                options = dict(stdin=feeders.read_ends[0])
            with open(self.console, "wb") as out:
                if not self.merge:
                    options["stdout"] = out
                self._process = self._processes.start(
                    with_death_signal(command), cwd=self.cwd, stderr=out, **options)
        except BaseException:
            feeders.finish()
            raise
        self._feeders = feeders
        try:
            feeders.close_read_ends()
            feeders.start()
        except BaseException:
            self.kill()
            try:
                self.wait()
            except Exception:  # noqa: B902 (the first error is the one to tell)
                pass
            raise

    def kill(self):
        """Ends the process (SIGKILL to its group); wait() must still be called."""
        if self._process is not None:
            self._processes.kill(self._process)

    def wait(self):
        """Waits for the process and its feeders; returns the console's path.
        Raises KelvaneFailed when Kelvane did not exit with 0, and the error
        of a feeder when a range could not be read whole."""
        status = self._processes.wait(self._process)
        feed_error = self._feeders.finish()
        if status != 0:
            how = f"was ended by signal {-status}" if status < 0 else f"exited with {status}"
            text = last_lines(self.console)
            if self.merge:
                text = name_streams(text, self.names, self.streams)
            raise KelvaneFailed(f"{self.path} {how}: {text}")
        if isinstance(feed_error, BrokenPipeError):
            raise KelvaneFailed(f"{self.path} exited with 0 before it had read all its input")
        if feed_error is not None:
            raise feed_error
        return self.console


def run_kelvane(kelvane, streams, output, scratch, merge=False):
    """A KelvaneRun to its end in scratch, its console scratch/console;
    returns the console's path."""
    run = KelvaneRun(kelvane, streams, output, os.path.join(scratch, "console"), scratch, merge)
    run.start()
    return run.wait()


def describe_stream(ranges):
    return " + ".join(f"{path} bytes {start}-{end}" for path, start, end in ranges)


def name_streams(text, names, streams):
    """Kelvane's message with each /dev/fd/N it names told as the ranges
    that fed it."""
    by_name = dict(zip(names, streams))
    return re.sub(r"/dev/fd/\d+\b",
                  lambda m: f"{m.group(0)} ({describe_stream(by_name[m.group(0)])})"
                  if m.group(0) in by_name else m.group(0), text)


def last_lines(console, count=4):
    with open(console, "rb") as file:
        file.seek(max(0, os.path.getsize(console) - 4096))
        lines = [line for line in file.read().split(b"\n") if line.strip(b". \r")]
    text = " | ".join(line.decode("utf-8", "replace") for line in lines[-count:])
    return text or "(no output)"


def copy_invalid_lines(console, target_fd):
    """Copies Kelvane's reports of invalid lines, as it printed them, to
    target_fd; returns how many there were."""
    count = 0
    chunks = []
    with open(console, "rb") as file:
        for line in file:
            if line.startswith(INVALID_PREFIX):
                count += 1
                chunks.append(line if line.endswith(b"\n") else line + b"\n")
                if len(chunks) >= 4096:
                    write_all(target_fd, b"".join(chunks))
                    chunks = []
    if chunks:
        write_all(target_fd, b"".join(chunks))
    return count


def sorted_values(console):
    """How many values Kelvane says it sorted: its buffers' sizes, in bytes
    of 8 per value."""
    with open(console, "rb") as file:
        return sum(int(size) for size in BUFFER_LINE.findall(file.read())) // 8


def check_count(console, expected, what):
    """Raises KelvaneFailed unless Kelvane sorted expected values."""
    count = sorted_values(console)
    if count != expected:
        raise KelvaneFailed(f"Kelvane sorted {count} values of {what}, which holds {expected}")


def check_size(path, expected, what):
    """Raises KelvaneFailed unless the file at path holds expected bytes: a
    merge of Kelvane's own runs copies every line as it is, line end
    included, and prints no count of its own."""
    size = os.path.getsize(path)
    if size != expected:
        raise KelvaneFailed(f"Kelvane wrote {size} bytes of {what}, whose inputs hold {expected}")


def remove_scratch(scratch):
    shutil.rmtree(scratch, ignore_errors=True)
