"""The map task: one chunk of an input sorted by Kelvane into a run on the
shared filesystem, with the run's samples and the chunk's invalid lines.

Kelvane may order -0 and 0 differently from one run to the next, so two
attempts at the same chunk can write different bytes. The first complete
run committed is the one kept, and the samples (byte offsets) always
describe the committed file."""

import os
from dataclasses import dataclass

import numpy

from .files import commit_no_replace, copy_range, create_exclusive, remove_quietly
from .kelvane import copy_invalid_lines, make_scratch, remove_scratch, run_kelvane
from .sample import sampling_step, scan_run


@dataclass
class Run:
    index: int
    path: str
    size: int
    lines: int
    step: int
    sample_values: numpy.ndarray
    sample_offsets: numpy.ndarray
    invalid_count: int
    invalid_path: str


def run_name(job_dir, index):
    return os.path.join(job_dir, f"run-{index:06d}")


def copy_chunk(chunk, target):
    source = os.open(chunk.path, os.O_RDONLY)
    try:
        target_fd = os.open(target, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
        try:
            copy_range(source, chunk.start, chunk.end, target_fd)
        finally:
            os.close(target_fd)
    finally:
        os.close(source)


def publish(local, final, job_dir):
    """Copies the local file to the shared filesystem under final; returns
    False when another attempt had committed it first."""
    fd, temporary = create_exclusive(job_dir, "." + os.path.basename(final) + ".")
    try:
        source = os.open(local, os.O_RDONLY)
        try:
            copy_range(source, 0, os.fstat(source).st_size, fd)
        finally:
            os.close(source)
        os.close(fd)
        fd = -1
        return commit_no_replace(temporary, final)
    finally:
        if fd >= 0:
            os.close(fd)
        remove_quietly(temporary)


def sort_chunk(kelvane, chunk, job_dir, samples_per_run):
    scratch = make_scratch()
    try:
        local_chunk = os.path.join(scratch, "chunk")
        local_run = os.path.join(scratch, "run")
        copy_chunk(chunk, local_chunk)
        console = run_kelvane(kelvane, local_chunk, local_run, scratch)
        os.unlink(local_chunk)

        final = run_name(job_dir, chunk.index)
        if publish(local_run, final, job_dir):
            scanned = local_run  # the same bytes, read from the local disk
        else:
            scanned = final
        size = os.path.getsize(scanned)
        step = sampling_step(size, samples_per_run)
        lines, values, offsets = scan_run(scanned, step)

        invalid_path = final + ".invalid"
        local_invalid = os.path.join(scratch, "invalid")
        fd = os.open(local_invalid, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
        try:
            invalid_count = copy_invalid_lines(console, fd)
        finally:
            os.close(fd)
        if invalid_count:
            publish(local_invalid, invalid_path, job_dir)
        return Run(chunk.index, final, size, lines, step, values, offsets, invalid_count,
                   invalid_path)
    finally:
        remove_scratch(scratch)
