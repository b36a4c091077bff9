"""The command line of cluster-sort."""

import argparse
import os
from dataclasses import dataclass

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
BUILT_KELVANE = os.path.join(ROOT, "build", "src", "run", "Kelvane")


@dataclass(frozen=True)
class Options:
    scheduler: str
    local_workers: int
    partitions: int  # 0: one per task slot of the cluster
    kelvane: str
    chunk_size: int  # bytes; 0: from the input size and the cluster
    timeout: int  # seconds
    inputs: list
    out_dir: str


def positive(text):
    try:
        value = int(text)
    except ValueError:
        value = 0
    if value < 1:
        raise argparse.ArgumentTypeError(f"not a positive whole number: {text!r}")
    return value


def parser():
    p = argparse.ArgumentParser(
        prog="cluster-sort",
        description="Sorts files of value lines on a Dask cluster, with Kelvane sorting "
        "every piece, into OUTDIR/part-00000, part-00001, ... in value order.",
    )
    where = p.add_mutually_exclusive_group()
    where.add_argument("--scheduler", metavar="ADDRESS",
                       help="a running Dask scheduler, such as tcp://host:8786")
    where.add_argument("--local-workers", metavar="N", type=positive,
                       help="start a local cluster of N worker processes "
                       "(the default, with N = the CPU count)")
    p.add_argument("--partitions", metavar="P", type=positive,
                   help="number of parts (default: the number of task slots of the cluster)")
    p.add_argument("--kelvane", metavar="PATH", default=BUILT_KELVANE,
                   help="the Kelvane binary, at this path on every worker "
                   "(default: the one built in this repository)")
    p.add_argument("--chunk-size", metavar="MB", type=positive,
                   help="size of the pieces the inputs are split into, in MiB (default: about "
                   "a quarter of the input per task slot, 16 to 1024 MiB)")
    p.add_argument("--timeout", metavar="S", type=positive, default=60,
                   help="seconds to wait for the scheduler to answer and for the workers "
                   "to join (default: 60)")
    p.add_argument("inputs", nargs="+", metavar="INPUT", help="files of value lines")
    p.add_argument("out_dir", metavar="OUTDIR", help="an empty or missing directory")
    return p


def parse(arguments):
    p = parser()
    # Python 3.11's intermixed parse drops "--", after which every argument
    # is a file whatever it looks like; options then come before it.
    if "--" in arguments:
        values = p.parse_args(arguments)
    else:
        values = p.parse_intermixed_args(arguments)
    return Options(
        scheduler=values.scheduler or "",
        local_workers=values.local_workers or (os.cpu_count() or 1),
        partitions=values.partitions or 0,
        kelvane=os.path.abspath(values.kelvane),
        chunk_size=(values.chunk_size or 0) << 20,
        timeout=values.timeout,
        # "-" stays itself, so that the check refuses it as standard input
        # instead of reading a file of that name.
        inputs=[path if path == "-" else os.path.abspath(path) for path in values.inputs],
        out_dir=os.path.abspath(values.out_dir),
    )
