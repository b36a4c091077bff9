"""The Kelvane processes of one job on one worker, kept by a worker plugin so
that the client can end them all before it removes the job's files.

Dask cannot stop a task's thread, so a cancelled task would run its Kelvane
on to the end and write into a directory that the client is removing. Each
Kelvane (with whatever it starts) runs in a process group of its own, which
the plugin signals; once the job is ended, no task of it starts another.

A process stays in the plugin's books until it has exited, and is reaped
only after it has left them (waitid with WNOWAIT), so that a group is never
signalled after its number could have been given to another process."""

import asyncio
import os
import signal
import subprocess
import threading
import time

from distributed.diagnostics.plugin import WorkerPlugin

# How long Kelvane has to remove its temporary file after SIGTERM.
GRACE = 5.0


class JobEnded(Exception):
    """The job was ended on this worker; its tasks start no more processes."""


def plugin_name(token):
    return f"cluster-sort-{token}"


def exited(pid):
    """Whether the child pid has exited, without reaping it."""
    try:
        return os.waitid(os.P_PID, pid, os.WEXITED | os.WNOHANG | os.WNOWAIT) is not None
    except ChildProcessError:
        return True


class JobProcesses(WorkerPlugin):
    def __init__(self, name):
        self.name = name
        self.setup()

    def setup(self, worker=None):
        self._lock = threading.Lock()
        self._running = set()
        self._ended = False

    def __getstate__(self):
        return {"name": self.name}

    def __setstate__(self, state):
        self.name = state["name"]
        self.setup()

    def start(self, arguments, **options):
        """subprocess.Popen(arguments, **options) in a new process group;
        every process it returns must be passed to wait()."""
        with self._lock:
            if self._ended:
                raise JobEnded("the job was ended on this worker")
            process = subprocess.Popen(arguments, start_new_session=True, **options)
            self._running.add(process.pid)
        return process

    def wait(self, process):
        """Waits for process to exit, takes it out of the books, reaps it;
        returns its exit status as subprocess gives it."""
        try:
            os.waitid(os.P_PID, process.pid, os.WEXITED | os.WNOWAIT)
        except ChildProcessError:
            pass
        with self._lock:
            self._running.discard(process.pid)
        return process.wait()

    def kill(self, process):
        """SIGKILL to the group of process, which is still to be waited for."""
        with self._lock:
            if process.pid in self._running and not exited(process.pid):
                os.killpg(process.pid, signal.SIGKILL)

    def _left(self):
        """The processes in the books that have not exited; the lock is held."""
        return [pid for pid in self._running if not exited(pid)]

    def _signal(self, number):
        with self._lock:
            for pid in self._left():
                try:
                    os.killpg(pid, number)
                except ProcessLookupError:
                    pass

    def _stop(self):
        """Ends the job here: no more processes, SIGTERM to those there are;
        returns how many there are."""
        with self._lock:
            self._ended = True
            count = len(self._left())
        self._signal(signal.SIGTERM)
        return count

    def _any_left(self, deadline):
        """Whether a process of the job is still there; SIGKILL to all that
        are once the deadline has passed."""
        with self._lock:
            if not self._left():
                return False
        if time.monotonic() > deadline:
            self._signal(signal.SIGKILL)
        return True

    async def end(self):
        """Ends every process of the job here and waits until they have
        exited; SIGKILL for those still there after GRACE seconds. Returns
        how many there were."""
        count = self._stop()
        deadline = time.monotonic() + GRACE
        while self._any_left(deadline):
            await asyncio.sleep(0.02)
        return count

    def teardown(self, worker=None):
        """The worker is closing, or the plugin is removed: the same end,
        without the event loop."""
        self._stop()
        deadline = time.monotonic() + GRACE
        while self._any_left(deadline):
            time.sleep(0.02)


def job_processes(name):
    """The plugin of job name on the worker that runs this task; for None, a
    keeper of its own, for a task's code run outside a job (as the tests
    run it)."""
    if name is None:
        return JobProcesses("outside a job")
    from distributed import get_worker

    plugin = get_worker().plugins.get(name)
    if plugin is None:
        raise JobEnded(f"no plugin {name} on this worker")
    return plugin


async def end_job(name, dask_worker=None):
    """Runs on every worker (Client.run): ends the job's processes there."""
    plugin = dask_worker.plugins.get(name)
    return 0 if plugin is None else await plugin.end()
