"""Runs the Kelvane binary on a worker: input and output are regular files,
the current directory (where Kelvane keeps its temporary file) is a scratch
directory on the worker's local disk, and the console goes to a file there."""

import os
import re
import shutil
import subprocess
import tempfile

from .files import write_all

INVALID_PREFIX = b"Error: Invalid number  "
BUFFER_LINE = re.compile(rb"^Buffer \d+ sorted \(size=(\d+)\)\.$", re.MULTILINE)
SETPRIV = "/usr/bin/setpriv"


class KelvaneFailed(Exception):
    """Kelvane ended with a failure; the message holds its last console lines."""


def binary(path, threads_by_host):
    """The Kelvane binary as tasks take it: its path and the threads each run
    takes, as (host, threads) pairs. Kelvane would otherwise take every CPU of
    the host in each of the tasks that run there at once. A plain tuple, since
    a class of this package does not travel to the workers."""
    return (path, tuple(threads_by_host))


def threads_here(threads_by_host):
    """The threads for a run on this worker's host; 1 on a host that joined
    after the count was taken, which cannot oversubscribe it."""
    try:
        from distributed import get_worker

        host = get_worker().address.rsplit(":", 1)[0].split("://", 1)[-1]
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


def command(kelvane, input_path, output_path, threads):
    # The task's thread waits for Kelvane, so that thread ends only when
    # the worker process dies; Kelvane then gets SIGTERM, removes its
    # temporary file and ends instead of running on as an orphan.
    arguments = [kelvane, input_path, output_path, f"--threads={threads}"]
    if os.access(SETPRIV, os.X_OK):
        return [SETPRIV, "--pdeathsig", "TERM", "--", *arguments]
    return arguments


def run_kelvane(kelvane, input_path, output_path, scratch):
    """Sorts input_path into output_path with kelvane, as binary() makes
    it; returns the console file's path.
    Raises KelvaneFailed when Kelvane does not exit with 0."""
    path, threads_by_host = kelvane
    console = os.path.join(scratch, "console")
    with open(console, "wb") as out:
        status = subprocess.run(
            command(path, input_path, output_path, threads_here(threads_by_host)),
            cwd=scratch,
            stdin=subprocess.DEVNULL,
            stdout=out,
            stderr=subprocess.STDOUT,
            check=False,
        ).returncode
    if status != 0:
        how = f"was ended by signal {-status}" if status < 0 else f"exited with {status}"
        raise KelvaneFailed(f"{path} {how}: {last_lines(console)}")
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
