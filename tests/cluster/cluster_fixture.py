"""Shared fixtures of the cluster tests: a scratch directory, the built
binary as the reference, cluster-sort run on a local cluster, and the
comparison of its parts with the reference."""

import glob
import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "cluster"))

KELVANE = os.environ.get("KELVANE_BINARY", os.path.join(ROOT, "build", "src", "run", "Kelvane"))
# Scratch directories in the build tree, out of the way of whatever else
# cleans the machine's shared /tmp.
SCRATCH = os.environ.get("KELVANE_TEST_SCRATCH") or None
CLUSTER_SORT = os.path.join(ROOT, "scripts", "cluster-sort")
WORKERS = 3


def value_text(value):
    return b"%g\r\n" % value


def cut_at_line_ends(data, shares):
    """data in pieces of about the given shares of its size, each of whole lines."""
    pieces, start = [], 0
    total = sum(shares)
    for share in shares[:-1]:
        end = data.index(b"\n", start + len(data) * share // total) + 1
        pieces.append(data[start:end])
        start = end
    pieces.append(data[start:])
    return pieces


class ScratchTest(unittest.TestCase):
    def setUp(self):
        if SCRATCH:
            os.makedirs(SCRATCH, exist_ok=True)
        scratch = tempfile.TemporaryDirectory(prefix="cluster-test-", dir=SCRATCH)
        # Cleanups run last first: the directory goes after every process
        # that a test started and stops in a cleanup of its own.
        self.addCleanup(scratch.cleanup)
        self.dir = scratch.name
        # Dask's worker directories and so Kelvane's temporary files go here.
        # Deep, as a build tree's can be: past the 107 bytes of a socket's
        # path, which whatever listens on a socket under TMPDIR must handle.
        self.worker_tmp = self.path("worker-tmp-" + "d" * max(0, 110 - len(self.dir)))
        os.mkdir(self.worker_tmp)

    def path(self, name):
        return os.path.join(self.dir, name)

    def write(self, name, data):
        with open(self.path(name), "wb") as file:
            file.write(data)
        return self.path(name)

    def read(self, path):
        with open(path, "rb") as file:
            return file.read()

    def generate(self, size_option):
        """A generated file and its gold file in the scratch directory, by
        Kelvane's generate mode; returns their paths."""
        # Names relative to the directory: in this form an argument that
        # holds "-m" anywhere is the size option, and the scratch
        # directory's random name may ("cluster-test-m...").
        subprocess.run([KELVANE, "-generate", "generated.txt", "gold.txt", size_option],
                       cwd=self.dir, check=True, capture_output=True, timeout=120)
        return self.path("generated.txt"), self.path("gold.txt")

    def kelvane_reference(self, inputs):
        """What one Kelvane run makes of the files inputs, each an input of its
        own: (sorted bytes, console bytes)."""
        target = self.path("reference-out.txt")
        done = subprocess.run([KELVANE, "-o", target, *inputs], cwd=self.dir,
                              capture_output=True, check=True, timeout=120)
        sorted_bytes = self.read(target)
        os.unlink(target)
        return sorted_bytes, done.stdout

    def kelvane_sort(self, data):
        """What one Kelvane run makes of data: (sorted bytes, console bytes)."""
        source = self.write("reference-in.txt", data)
        try:
            return self.kelvane_reference([source])
        finally:
            os.unlink(source)

    def cluster_sort_command(self, inputs, out_dir, *options):
        return [CLUSTER_SORT, "--local-workers", str(WORKERS), "--kelvane", KELVANE,
                *options, *inputs, out_dir]

    def environment(self):
        return dict(os.environ, TMPDIR=self.worker_tmp)

    def cluster_sort(self, inputs, out_dir, *options, kelvane=None):
        command = self.cluster_sort_command(inputs, out_dir, *options)
        if kelvane:
            command[command.index(KELVANE)] = kelvane
        return subprocess.run(command, capture_output=True, env=self.environment(),
                              timeout=120)

    def parts(self, out_dir):
        """The part files, checked to be all that OUTDIR holds."""
        names = sorted(os.listdir(out_dir))
        self.assertEqual(names, [f"part-{q:05d}" for q in range(len(names))])
        return [os.path.join(out_dir, name) for name in names]

    def assert_nothing_left(self):
        """No scratch directory of a task and no temporary file of Kelvane
        outlives the run on the workers' side."""
        left = glob.glob(os.path.join(self.worker_tmp, "**", "cluster-sort-*"), recursive=True)
        left += glob.glob(os.path.join(self.worker_tmp, "**", "Kelvane-*.tmp"), recursive=True)
        self.assertEqual(left, [])

    def assert_succeeded(self, done):
        self.assertEqual(done.returncode, 0, done.stderr.decode(errors="replace"))
