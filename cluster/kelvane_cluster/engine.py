"""Dask: the cluster to run on, the check of every worker before the first
task, and one phase of tasks run with a progress bar."""

import contextlib
import logging
import os
import sys
import uuid

import cloudpickle
from distributed import Client, LocalCluster, progress, wait
from distributed.scheduler import KilledWorker

from . import cut, files, kelvane, lines, merge, sample, sort_runs
from .files import create_exclusive

# Each exception a task raises is retried this many times; a worker that
# dies while running a task counts against the scheduler's allowed-failures.
RETRIES = 2

# The tasks travel to the workers by value, so that the workers need Dask,
# numpy and the Kelvane binary, not this package. Dask sends a function by
# value only when its own module is registered, and the arguments of tasks
# are plain values (tuples, strings, numbers), which travel without it.
for module in (cut, files, kelvane, lines, merge, sample, sort_runs, sys.modules[__name__]):
    cloudpickle.register_pickle_by_value(module)


class PhaseFailed(Exception):
    """Some tasks of a phase failed after their retries; .failures holds
    (index, message) pairs."""

    def __init__(self, failures):
        super().__init__(f"{len(failures)} tasks failed")
        self.failures = failures


def hush_logs():
    """After a failure has been reported, this process would log the
    cluster's connections closing under tasks still on their way as errors
    of their own."""
    logging.getLogger("asyncio").setLevel(logging.CRITICAL)
    logging.getLogger("distributed").setLevel(logging.CRITICAL)


@contextlib.contextmanager
def open_cluster(scheduler, local_workers):
    """A client of the scheduler at the given address, or of a local cluster
    of local_workers processes with one thread each."""
    with contextlib.ExitStack() as stack:
        if scheduler:
            client = stack.enter_context(Client(scheduler, timeout="60s"))
            client.wait_for_workers(1, timeout="120s")
        else:
            cluster = stack.enter_context(LocalCluster(
                n_workers=local_workers, threads_per_worker=1, processes=True,
                dashboard_address=":0", memory_limit=0, silence_logs=logging.ERROR))
            client = stack.enter_context(Client(cluster))
        try:
            yield client
        except BaseException:
            hush_logs()
            raise


def dashboard_lines(client):
    link = client.dashboard_link
    text = [f"Dashboard: {link}"]
    try:
        import bokeh  # noqa: F401 (only whether it is there)
    except ImportError:
        base = link.rsplit("/", 1)[0]
        text.append(
            f"  (its charts need bokeh, which Debian does not package; the worker and task "
            f"pages are at {base}/info/main/workers.html)"
        )
    return text


def worker_slots(client):
    """Tasks that can run at once: the threads of all workers."""
    return sum(worker["nthreads"] for worker in client.scheduler_info()["workers"].values())


def usable_cpus():
    return len(os.sched_getaffinity(0))


def kelvane_binary(client, path):
    """The binary at path, with each run's share of its host's CPUs."""
    workers = client.scheduler_info()["workers"]
    return kelvane.binary(path, kelvane.threads_per_run(
        client.run(usable_cpus),
        {address: worker["host"] for address, worker in workers.items()},
        {address: worker["nthreads"] for address, worker in workers.items()}))


def check_worker(kelvane, job_dir, inputs):
    """Runs on every worker before any task: what that worker cannot do."""
    problems = []
    if not (os.path.isfile(kelvane) and os.access(kelvane, os.X_OK)):
        problems.append(f"cannot run {kelvane}")
    try:
        fd, probe = create_exclusive(job_dir, ".probe.")
        os.close(fd)
        os.unlink(probe)
    except OSError as error:
        problems.append(f"cannot write in {job_dir}: {error.strerror}")
    problems += [f"cannot read {path}" for path in inputs if not os.access(path, os.R_OK)]
    return problems


def check_workers(client, kelvane, job_dir, inputs):
    found = client.run(check_worker, kelvane, job_dir, inputs)
    return [f"worker {worker}: {problem}" for worker, problems in sorted(found.items())
            for problem in problems]


def describe_failure(future):
    error = future.exception()
    if isinstance(error, KilledWorker):
        return f"every worker that ran it died ({error})"
    text = str(error) or type(error).__name__
    return f"{text} (after {RETRIES + 1} attempts)"


def run_phase(client, function, calls, name):
    """Runs function(*arguments) for each of calls as tasks named name-i;
    returns the results in order, or raises PhaseFailed."""
    token = uuid.uuid4().hex[:16]  # keys of other runs on the same scheduler differ
    futures = [
        client.submit(function, *arguments, key=f"{name}-{i}-{token}", retries=RETRIES,
                      pure=False)
        for i, arguments in enumerate(calls)
    ]
    try:
        if futures:
            progress(futures)
            sys.stdout.flush()
        failed = [(i, f) for i, f in enumerate(futures) if f.status == "error"]
        if not failed:
            wait(futures)
            failed = [(i, f) for i, f in enumerate(futures) if f.status == "error"]
        if failed:
            client.cancel([f for f in futures if not f.done()])
            raise PhaseFailed([(i, describe_failure(f)) for i, f in failed])
        return client.gather(futures)
    finally:
        client.cancel([f for f in futures if not f.done()])
