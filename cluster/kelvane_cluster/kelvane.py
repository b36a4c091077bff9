"""Runs the Kelvane binary on a worker: its input comes through pipes fed
from byte ranges of files on the shared filesystem (see feed.py), its output
is a file there, the current directory (where Kelvane keeps its temporary
file) is a scratch directory on the worker's local disk, and the console
goes to a file in it."""

import os
import re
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


def binary(path, threads_by_host, job):
    """The Kelvane binary as tasks take it: its path, the threads each run
    takes, as (host, threads) pairs, and the name of the job's process
    plugin (processes.py). Kelvane would otherwise take every CPU of the
    host in each of the tasks that run there at once. A plain tuple, since
    a class of this package does not travel to the workers."""
    return (path, tuple(threads_by_host), job)


def host_of(address):
    """The host of a Dask address, as the client counts hosts: the IPv4
    address, the IPv6 address without its brackets, or the name."""
    from distributed.comm.addressing import get_address_host

    return get_address_host(address)


def threads_here(threads_by_host):
    """The threads for a run on this worker's host; 1 on a host that joined
    after the count was taken, which cannot oversubscribe it."""
    try:
        from distributed import get_worker

        host = host_of(get_worker().address)
    except (ImportError, ValueError):
        return 1
    return dict(threads_by_host).get(host, 1)


def threads_per_run(cpus_by_worker, hosts_by_worker, slots_by_worker):
    """(host, threads) pairs: each host's usable CPUs shared among the task
    slots of all its workers, at least one thread each."""
    slots = {}
    cpus = {}
    for worker, host in hosts_by_worker.items():
        slots[host] = slots.get(host, 0) + slots_by_worker[worker]
        cpus[host] = max(cpus.get(host, 0), cpus_by_worker.get(worker, 1))
    return tuple(sorted((host, max(1, cpus[host] // slots[host])) for host in slots))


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
    return [kelvane, "/dev/stdin", output_path, f"--threads={threads}"]


def with_death_signal(arguments):
    # The task's thread waits for Kelvane, so that thread ends only when
    # the worker process dies; Kelvane then gets SIGTERM, removes its
    # temporary file and ends instead of running on as an orphan.
    if os.access(SETPRIV, os.X_OK):
        return [SETPRIV, "--pdeathsig", "TERM", "--", *arguments]
    return arguments


def run_kelvane(kelvane, streams, output_path, scratch):
    """Sorts the lines of streams, one list of byte ranges (path, start,
    end), into output_path with kelvane, as binary() makes it; returns the
    console file's path.
    Raises KelvaneFailed when Kelvane does not exit with 0, and the error of
    a feeder when a range could not be read whole."""
    path, threads_by_host, job = kelvane
    console = os.path.join(scratch, "console")
    processes = job_processes(job)
    feeders = Feeders(streams)
    try:
        with open(console, "wb") as out:
            process = processes.start(
                with_death_signal(sort_command(path, output_path, threads_here(threads_by_host))),
                cwd=scratch, stdin=feeders.read_ends[0], stdout=out, stderr=subprocess.STDOUT)
    except BaseException:
        feeders.finish()
        raise
    try:
        feeders.close_read_ends()
        feeders.start()
    except BaseException:
        processes.kill(process)
        raise
    finally:
        status = processes.wait(process)
        feed_error = feeders.finish()
    if status != 0:
        how = f"was ended by signal {-status}" if status < 0 else f"exited with {status}"
        raise KelvaneFailed(f"{path} {how}: {last_lines(console)}")
    if isinstance(feed_error, BrokenPipeError):
        raise KelvaneFailed(f"{path} exited with 0 before it had read all its input")
    if feed_error is not None:
        raise feed_error
    return console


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


def remove_scratch(scratch):
    shutil.rmtree(scratch, ignore_errors=True)
