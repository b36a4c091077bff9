"""Dask: the cluster to run on and its workers, the check of every worker
before the first task, the job's process plugin, and one phase of tasks,
which fails as soon as one of its tasks does."""

import contextlib
import logging
import os
import sys
import time
import traceback
import uuid
from dataclasses import dataclass

import cloudpickle
from distributed import Client, LocalCluster, progress
from distributed.scheduler import KilledWorker

from . import cut, feed, files, kelvane, lines, merge, order, processes, sample, sort_runs
from .files import TaskFailed, create_exclusive

# The tasks travel to the workers by value, so that the workers need Dask,
# numpy and the Kelvane binary, not this package. Dask sends a function by
# value only when its own module is registered, and the arguments of tasks
# are plain values (tuples, strings, numbers), which travel without it.
for module in (cut, feed, files, kelvane, lines, merge, order, processes, sample, sort_runs,
               sys.modules[__name__]):
    cloudpickle.register_pickle_by_value(module)

# How often the client looks at a phase's tasks, and asks the scheduler
# whether it is still there.
POLL = 0.05
PING = 2.0


class PhaseFailed(Exception):
    """Tasks of a phase failed; .failures holds (index, message) pairs."""

    def __init__(self, failures):
        super().__init__(f"{len(failures)} tasks failed")
        self.failures = failures


class SchedulerLost(OSError):
    """The scheduler did not answer within the time-out."""


def hush_logs():
    """After a failure has been reported, this process would log the
    cluster's connections closing under tasks still on their way as errors
    of their own."""
    logging.getLogger("asyncio").setLevel(logging.CRITICAL)
    logging.getLogger("distributed").setLevel(logging.CRITICAL)


@contextlib.contextmanager
def open_cluster(scheduler, local_workers, timeout):
    """A client of the scheduler at the given address, or of a local cluster
    of local_workers processes with one thread each, once every one of them
    has joined. timeout bounds, in seconds, every wait for the cluster."""
    with contextlib.ExitStack() as stack:
        if scheduler:
            try:
                client = stack.enter_context(Client(scheduler, timeout=timeout))
            except OSError as error:
                raise SchedulerLost(f"cannot reach the scheduler at {scheduler}: {error}") from None
            wanted = 1
        else:
            cluster = stack.enter_context(LocalCluster(
                n_workers=local_workers, threads_per_worker=1, processes=True,
                dashboard_address=":0", memory_limit=0, silence_logs=logging.ERROR))
            client = stack.enter_context(Client(cluster, timeout=timeout))
            wanted = local_workers
        try:
            try:
                client.wait_for_workers(wanted, timeout=timeout)
            except TimeoutError:
                raise SchedulerLost(
                    f"fewer than {wanted} workers joined the scheduler at "
                    f"{client.scheduler.address} within {timeout} s") from None
            yield client
        except SchedulerLost:
            hush_logs()
            # Closing would wait twice the time-out for an answer.
            client.close(timeout=1)
            raise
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


def plural(n, word):
    """n and word, with an s unless n is 1."""
    return f"{n} {word}" + ("" if n == 1 else "s")


@dataclass(frozen=True)
class Workers:
    count: int
    slots: int  # tasks that can run at once: the threads of all workers
    hosts: int

    def describe(self):
        return (f"{plural(self.count, 'worker')} with {plural(self.slots, 'task slot')} on "
                f"{plural(self.hosts, 'host')}")


def workers_present(client):
    workers = client.scheduler_info()["workers"]
    return Workers(len(workers), sum(w["nthreads"] for w in workers.values()),
                   len({kelvane.host_of(address) for address in workers}))


def usable_cpus():
    return len(os.sched_getaffinity(0))


def kelvane_binary(client, path, job):
    """The binary at path, with each run's share of its host's CPUs."""
    workers = client.scheduler_info()["workers"]
    return kelvane.binary(path, kelvane.threads_per_run(
        client.run(usable_cpus),
        {address: kelvane.host_of(address) for address in workers},
        {address: worker["nthreads"] for address, worker in workers.items()}), job)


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


def start_job(client):
    """The name of a new job's process plugin, on every worker."""
    name = processes.plugin_name(uuid.uuid4().hex[:16])
    client.register_worker_plugin(processes.JobProcesses(name), name=name)
    return name


def end_job(client, name, timeout):
    """Ends every Kelvane process of the job on every worker that answers
    within timeout seconds and waits until they have exited; then removes
    the plugin. Returns whether every worker answered."""
    try:
        answers = client.run(processes.end_job, name, on_error="return",
                             callback_timeout=timeout)
        client.sync(client._unregister_worker_plugin, name=name, callback_timeout=timeout)
    except OSError:  # time-outs among them
        return False
    return not any(isinstance(answer, BaseException) for answer in answers.values())


def describe_failure(future):
    error = future.exception()
    if isinstance(error, KilledWorker):
        return f"every worker that ran it died ({error})"
    text = str(error) or type(error).__name__
    if isinstance(error, (OSError, TaskFailed)):
        return text
    # A fault in this program's own code, which ran on a worker.
    trace = "".join(traceback.format_exception(type(error), error, future.traceback()))
    return f"{type(error).__name__}: {text}\n{trace.rstrip()}"


def ping(client, timeout):
    try:
        client.sync(client.scheduler.identity, callback_timeout=timeout)
    except OSError:
        raise SchedulerLost(f"the scheduler at {client.scheduler.address} did not answer "
                            f"within {timeout} s") from None


def await_phase(client, futures, timeout):
    """Returns once every future is done or one has failed."""
    next_ping = time.monotonic() + PING
    while True:
        states = [future.status for future in futures]
        if "error" in states or all(future.done() for future in futures):
            return
        if time.monotonic() >= next_ping:
            ping(client, timeout)
            next_ping = time.monotonic() + PING
        time.sleep(POLL)


def run_phase(client, function, calls, name, timeout):
    """Runs function(*arguments) for each of calls as tasks named name-i;
    returns the results in order, or raises PhaseFailed with the tasks that
    had failed when the first one did.

    A task that raises is not tried again: it would fail the same way (a bad
    input, a full disk). One whose worker is lost in the middle of it is
    rerun elsewhere by the scheduler, up to its allowed-failures."""
    token = uuid.uuid4().hex[:16]  # keys of other runs on the same scheduler differ
    futures = [client.submit(function, *arguments, key=f"{name}-{i}-{token}", pure=False)
               for i, arguments in enumerate(calls)]
    try:
        if futures and sys.stdout.isatty():
            progress(futures)  # returns at the first failure too
            sys.stdout.flush()
        await_phase(client, futures, timeout)
        failed = [(i, f) for i, f in enumerate(futures) if f.status == "error"]
        if failed:
            raise PhaseFailed([(i, describe_failure(f)) for i, f in failed])
        return client.gather(futures)
    except SchedulerLost:
        raise  # nobody to cancel them with
    except BaseException:
        client.cancel([f for f in futures if not f.done()])
        raise
