"""Faults on the way: a worker killed in the middle of a task, a task that
fails on every attempt, and the client ended by a signal. Each leaves the
output as promised and nothing behind."""

import os
import re
import shutil
import signal
import subprocess
import threading
import time
import unittest
from unittest import mock

from cluster_fixture import KELVANE, ROOT, ScratchTest

# Stands in for Kelvane: notes the pid of the worker process that runs it,
# waits while the test kills that worker, then runs the real binary.
KILL_WRAPPER = """#!/bin/sh
if [ $# -ge 2 ] && [ ! -e "{marks}/killed" ]; then
  echo $PPID > "{marks}/worker.$$.tmp" && mv "{marks}/worker.$$.tmp" "{marks}/worker.$$"
  sleep 3
fi
exec "{kelvane}" "$@"
"""

# Stands in for Kelvane, which a task runs as "Kelvane -o RUN --threads=N -"
# to sort its chunk and as "Kelvane --merge -o - PIECE..." to merge a range of
# a partition into the part on its standard output: fails on every chunk
# that holds the line 13131313 and on every merge of pieces that hold
# 24242424 as Kelvane writes it, noting each attempt; kills the worker that
# runs it on every chunk that holds the line 35353535.
FAILING_WRAPPER = """#!/bin/sh
if [ "$1" = --merge ]; then
  shift 3
  n=0
  for piece; do n=$((n + 1)); cat "$piece" > "piece.$$.$n"; done
  set --
  i=1
  while [ $i -le $n ]; do set -- "$@" "piece.$$.$i"; i=$((i + 1)); done
  if cat "$@" < /dev/null | grep -q '^2\\.42424e+07'; then
    echo x >> "{marks}/attempts"
    echo "Error: Cannot read input file $1" >&2
    exit 1
  fi
  exec "{kelvane}" --merge -o - "$@"
fi
cat > input.$$
if grep -q '^13131313' input.$$; then
  echo x >> "{marks}/attempts"
  echo "Error: Cannot read input file -"
  exit 1
fi
if grep -q '^35353535' input.$$; then
  kill -9 $PPID
  sleep 10
fi
exec "{kelvane}" "$@" < input.$$
"""

# Stands in for Kelvane in the merge of the first range of a partition (the
# one written from the start of the part on its standard output): that of
# part 0 waits as a slow run would, and notes whether the job directory
# still exists when it is ended; that of part 2 fails once part 0's waits.
SLOW_AND_FAILING_WRAPPER = """#!/bin/sh
[ "$1" = --merge ] || exec "{kelvane}" "$@"
part=$(readlink /proc/$$/fd/1)
grep -q '^pos:[[:space:]]*0$' /proc/$$/fdinfo/1 || exec "{kelvane}" "$@"
case "${{part##*/}}" in
  .part-00000.*)
    trap 'if [ -d "${{part%/*}}" ]; then : > "{marks}/ended-before-cleanup"; fi; exit 143' TERM
    echo $$ > "{marks}/slow.tmp" && mv "{marks}/slow.tmp" "{marks}/slow"
    sleep 60 &
    wait $!
    ;;
  .part-00002.*)
    i=0
    while [ ! -e "{marks}/slow" ] && [ $i -lt 600 ]; do sleep 0.05; i=$((i + 1)); done
    echo x >> "{marks}/attempts"
    echo "Error: Cannot write output file $part" >&2
    exit 1
    ;;
esac
exec "{kelvane}" "$@"
"""


# Stands in for Kelvane: as the first merge starts, another run's part
# appears in the output directory.
INTRUDING_WRAPPER = """#!/bin/sh
[ "$1" = --merge ] && [ ! -e "{out_dir}/part-00001" ] && echo theirs > "{out_dir}/part-00001"
exec "{kelvane}" "$@"
"""


# Stands in for Kelvane: cuts the input short while the task feeds it.
TRUNCATING_WRAPPER = """#!/bin/sh
truncate -s 1000 "{source}"
exec "{kelvane}" "$@"
"""


def group_members(pgid):
    """The processes of process group pgid."""
    members = []
    for name in os.listdir("/proc"):
        if name.isdigit():
            try:
                with open(f"/proc/{name}/stat", "rb") as file:
                    fields = file.read().rsplit(b")", 1)[1].split()
            except OSError:
                continue
            if int(fields[2]) == pgid and fields[0] != b"Z":
                members.append(int(name))
    return members


class faults_test(ScratchTest):
    def setUp(self):
        super().setUp()
        self.marks = self.path("marks")
        os.mkdir(self.marks)

    def wrapper(self, text, **fields):
        fields.setdefault("marks", self.marks)
        path = self.write("wrapper.sh", text.format(kelvane=KELVANE, **fields).encode())
        os.chmod(path, 0o755)
        return path

    def start_slow_sort(self, out_dir):
        """Starts cluster-sort on a generated file with KILL_WRAPPER; returns
        the client process, the pid of the worker running the first sort
        task (while that task waits), the marks directory and the gold file."""
        marks = self.path("marks-slow")
        os.mkdir(marks)
        wrapper = self.wrapper(KILL_WRAPPER, marks=marks)
        generated, gold = self.generate("-m8:1")
        command = self.cluster_sort_command([generated], out_dir, "--partitions", "4",
                                            "--chunk-size", "1")
        command[command.index(KELVANE)] = wrapper
        # SIGINT as a terminal sends it, even where this test runs with it ignored.
        client = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                  env=self.environment(),
                                  preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_DFL))
        self.addCleanup(self.end, client)
        deadline = time.monotonic() + 60
        while not [n for n in os.listdir(marks) if not n.endswith(".tmp")]:
            self.assertLess(time.monotonic(), deadline, "no sort task started")
            self.assertIsNone(client.poll(), "cluster-sort ended before any task ran")
            time.sleep(0.02)
        mark = [n for n in os.listdir(marks) if not n.endswith(".tmp")][0]
        worker = int(self.read(os.path.join(marks, mark)))
        with open(f"/proc/{worker}/cmdline", "rb") as file:
            self.assertIn(b"python", file.read())
        return client, worker, marks, gold

    def end(self, client):
        if client.poll() is None:
            client.kill()
            client.communicate()

    def test_worker_killed_while_sorting_a_chunk(self):
        out_dir = self.path("out")
        client, worker, marks, gold = self.start_slow_sort(out_dir)
        os.kill(worker, signal.SIGKILL)
        open(os.path.join(marks, "killed"), "w").close()
        _, stderr = client.communicate(timeout=120)
        self.assertEqual(client.returncode, 0, stderr.decode(errors="replace"))
        self.assertFalse(os.path.exists(f"/proc/{worker}"), "the worker still runs")
        parts = self.parts(out_dir)
        self.assertEqual(b"".join(self.read(p) for p in parts), self.read(gold))
        self.assert_nothing_left()

    def test_terminated_client_removes_everything(self):
        for number in (signal.SIGTERM, signal.SIGINT):
            with self.subTest(signal.Signals(number).name):
                out_dir = self.path(f"out-{number}")
                client, worker, marks, _ = self.start_slow_sort(out_dir)
                client.send_signal(number)
                _, stderr = client.communicate(timeout=60)
                self.assertEqual(client.returncode, 128 + number, stderr)
                self.assertIn(b"Error: interrupted", stderr)
                self.assertFalse(os.path.lexists(out_dir))
                time.sleep(0.5)  # the nanny's last signal to its worker
                self.assertFalse(os.path.exists(f"/proc/{worker}"), "the worker still runs")
                self.assert_nothing_left()
                shutil.rmtree(marks)

    def test_failed_task_leaves_no_part(self):
        wrapper = self.wrapper(FAILING_WRAPPER)
        lines = [b"%d" % i for i in range(200000)]
        attempts = os.path.join(self.marks, "attempts")
        cases = [
            ("sorting a chunk", 13131313, [b"sorting chunk ", b"Cannot read input file"], 1),
            ("merging a partition", 24242424,
             [b"merging part-00002 failed", b"Cannot read input file"], 1),
            ("a worker dies sorting a chunk", 35353535,
             [b"sorting chunk ", b"every worker that ran it died"], 0),
        ]
        for name, marker, messages, tries in cases:
            for out_dir_exists in (False, True):
                with self.subTest(name, out_dir_exists=out_dir_exists):
                    data = b"\n".join(lines[:150000] + [b"%d" % marker] + lines[150000:])
                    source = self.write("in.txt", data + b"\n")
                    out_dir = self.path(f"out-{marker}-{out_dir_exists}")
                    if out_dir_exists:
                        os.mkdir(out_dir)
                    done = self.cluster_sort([source], out_dir, "--partitions", "3",
                                             "--chunk-size", "1", kelvane=wrapper)
                    self.assertEqual(done.returncode, 1, done.stdout)
                    for message in messages:
                        self.assertIn(message, done.stderr)
                    # No traceback of this program's (Dask's workers may print their own
                    # as the local cluster shuts down).
                    self.assertNotIn(b"kelvane_cluster", done.stderr)
                    if messages[0] == b"sorting chunk ":
                        # The chunk named is the one that holds the marker.
                        found = re.search(rb"sorting chunk \d+ \((.*), bytes (\d+)-(\d+)\) failed",
                                          done.stderr)
                        self.assertIsNotNone(found, done.stderr)
                        self.assertEqual(found.group(1), source.encode())
                        at = data.index(b"%d" % marker)
                        self.assertTrue(int(found.group(2)) <= at < int(found.group(3)))
                    # A task that fails by itself would fail again: it runs once.
                    ran = 0
                    if os.path.exists(attempts):
                        ran = self.read(attempts).count(b"x")
                        os.unlink(attempts)
                    self.assertEqual(ran, tries)
                    if out_dir_exists:
                        self.assertEqual(os.listdir(out_dir), [])
                    else:
                        self.assertFalse(os.path.lexists(out_dir))
                    self.assert_nothing_left()

    def test_failure_ends_the_other_runs_before_cleanup(self):
        wrapper = self.wrapper(SLOW_AND_FAILING_WRAPPER)
        source = self.write("in.txt", b"".join(b"%d\n" % i for i in range(300000)))
        out_dir = self.path("out")
        started = time.monotonic()
        done = self.cluster_sort([source], out_dir, "--partitions", "3", kelvane=wrapper)
        self.assertEqual(done.returncode, 1, done.stdout)
        self.assertIn(b"merging part-00002 failed", done.stderr)
        self.assertIn(b"Cannot write output file", done.stderr)
        # At once: not after the slow run's minute, nor after retries.
        self.assertLess(time.monotonic() - started, 40)
        self.assertEqual(self.read(os.path.join(self.marks, "attempts")), b"x\n")
        self.assertTrue(os.path.exists(os.path.join(self.marks, "ended-before-cleanup")),
                        "the slow run was not ended while the job directory was there")
        self.assertEqual(group_members(int(self.read(os.path.join(self.marks, "slow")))), [])
        self.assertFalse(os.path.lexists(out_dir))
        self.assert_nothing_left()

    def test_input_cut_short_while_read_fails_the_task(self):
        # Kelvane sees the end of a stream that is cut short as the end of its
        # input: the task, not Kelvane, must tell that the run is short.
        source = self.write("in.txt", b"".join(b"%d\n" % i for i in range(300000)))
        wrapper = self.wrapper(TRUNCATING_WRAPPER, source=source)
        out_dir = self.path("out")
        done = self.cluster_sort([source], out_dir, "--chunk-size", "1", kelvane=wrapper)
        self.assertEqual(done.returncode, 1, done.stdout)
        self.assertRegex(done.stderr, rb"sorting chunk \d+ .* failed: .*in\.txt ended at byte \d+, "
                         rb"before byte \d+")
        self.assertFalse(os.path.lexists(out_dir))
        self.assert_nothing_left()

    def test_part_of_another_run_is_left_alone(self):
        source = self.write("in.txt", b"".join(b"%d\n" % i for i in range(30000)))
        out_dir = self.path("out")
        os.mkdir(out_dir)
        wrapper = self.wrapper(INTRUDING_WRAPPER, out_dir=out_dir)
        done = self.cluster_sort([source], out_dir, "--partitions", "3", kelvane=wrapper)
        self.assertEqual(done.returncode, 1, done.stdout)
        self.assertIn(b"part-00001 appeared while this run went on", done.stderr)
        # This run's part 0 is gone, the other's part 1 is as it was.
        self.assertEqual(os.listdir(out_dir), ["part-00001"])
        self.assertEqual(self.read(os.path.join(out_dir, "part-00001")), b"theirs\n")
        self.assert_nothing_left()

    def test_job_directory_removed_without_a_thread_to_spare(self):
        from kelvane_cluster.main import remove_job

        out_dir = self.path("out")
        job_dir = os.path.join(out_dir, ".cluster-sort-x")
        os.makedirs(job_dir)
        self.write("out/.cluster-sort-x/run-0", b"1\r\n")
        self.write("out/part-00000", b"1\r\n")
        removals = []
        # As under a capped address space: no thread can be started.
        with mock.patch.object(threading.Thread, "start", side_effect=RuntimeError("no thread")):
            remove_job(job_dir, out_dir, False, True, removals, [self.path("out/part-00000")])
        self.assertEqual(removals, [])
        self.assertEqual(os.listdir(out_dir), ["part-00000"])

    def test_fault_in_client_code_shows_its_traceback(self):
        source = self.write("in.txt", b"".join(b"%d\n" % i for i in range(1000)))
        out_dir = self.path("out")
        # cluster-sort with a fault planted in cut_points.
        driver = ("import sys; sys.path.insert(0, %r); import kelvane_cluster.main as m; "
                  "m.cut_points = lambda runs, partitions, per: runs[partitions]; "
                  "sys.exit(m.main(sys.argv[1:]))" % os.path.join(ROOT, "cluster"))
        command = self.cluster_sort_command([source], out_dir)
        command[0:1] = ["/usr/bin/python3", "-E", "-s", "-c", driver]
        done = subprocess.run(command, capture_output=True, env=self.environment(),
                              timeout=120)
        self.assertEqual(done.returncode, 1, done.stdout)
        self.assertIn(b"Traceback (most recent call last)", done.stderr)
        self.assertIn(b"in sort_on_cluster", done.stderr)
        self.assertIn(b"IndexError", done.stderr)
        self.assertFalse(os.path.lexists(out_dir))


if __name__ == "__main__":
    unittest.main()
