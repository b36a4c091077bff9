"""Byte ranges of files on the shared filesystem fed into pipes that Kelvane
reads as streams: each range is read once, where it lies, with no copy on
the worker's disk. splice(2) moves the pages from the page cache into the
pipe without passing them through this process.

Each pipe has a thread of its own, so that a reader may take its pipes in
any order (a merge reads all of them at once, a little of each at a time)."""

import errno
import fcntl
import os
import threading

from .files import write_all

# The pipe's buffer: 16 pages by default, which costs a wake-up of Kelvane's
# reading thread for every 64 KiB. A reader of many pipes (a merge) has them
# share PIPE_BUDGET, each at least MIN_PIPE_SIZE.
PIPE_SIZE = 1 << 20
MIN_PIPE_SIZE = 64 << 10
PIPE_BUDGET = 32 << 20
F_SETPIPE_SZ = getattr(fcntl, "F_SETPIPE_SZ", 1031)
COPY_BLOCK = 1 << 20


class StreamCut(OSError):
    """A source ended before the end of its range."""


def copy_range(source, start, end, pipe):
    """The plain copy, for filesystems that cannot splice."""
    position = start
    while position < end:
        block = os.pread(source, min(COPY_BLOCK, end - position), position)
        if not block:
            return position
        write_all(pipe, block)
        position += len(block)
    return position


def splice_range(source, start, end, pipe):
    """Bytes [start, end) of source into pipe; returns where the source
    ended if it ended first, else end."""
    position = start
    while position < end:
        try:
            moved = os.splice(source, pipe, end - position, offset_src=position)
        except OSError as error:
            if error.errno not in (errno.EINVAL, errno.ENOSYS, errno.EOPNOTSUPP):
                raise
            return copy_range(source, position, end, pipe)
        if moved == 0:
            return position
        position += moved
    return position


def feed(ranges, pipe):
    """Writes the ranges (path, start, end) one after the other into pipe."""
    for path, start, end in ranges:
        if end <= start:
            continue
        source = os.open(path, os.O_RDONLY)
        try:
            reached = splice_range(source, start, end, pipe)
        finally:
            os.close(source)
        if reached < end:
            raise StreamCut(errno.EIO, f"{path} ended at byte {reached}, before byte {end}")


class Feeders:
    """One pipe per stream, each stream a list of byte ranges. Give
    read_ends to the reader, then start(), and finish() once the reader
    has ended. A feeder whose reader is gone stops at once (EPIPE)."""

    def __init__(self, streams):
        self._streams = [list(ranges) for ranges in streams]
        self.read_ends, self._write_ends = [], []
        size = max(MIN_PIPE_SIZE, min(PIPE_SIZE, PIPE_BUDGET // max(1, len(self._streams))))
        # Not inheritable (os.pipe's default): a process that another task
        # of this worker starts meanwhile must not hold a write end open,
        # or the reader would never see the end of its stream.
        for _ in self._streams:
            read_end, write_end = os.pipe()
            self.read_ends.append(read_end)
            self._write_ends.append(write_end)
            try:
                fcntl.fcntl(write_end, F_SETPIPE_SZ, size)
            except OSError:
                pass  # above /proc/sys/fs/pipe-max-size: the default is slower, not wrong
        self._threads = []
        self._errors = []

    def close_read_ends(self):
        """This process's copies of the read ends, once the reader has its own:
        a feeder then gets EPIPE, instead of blocking, when the reader ends."""
        for fd in self.read_ends:
            os.close(fd)
        self.read_ends = []

    def _run(self, ranges, pipe):
        try:
            feed(ranges, pipe)
        except BaseException as error:  # noqa: B902 (reported by finish)
            self._errors.append(error)
        finally:
            os.close(pipe)

    def start(self):
        for ranges, pipe in zip(self._streams, self._write_ends):
            thread = threading.Thread(target=self._run, args=(ranges, pipe), daemon=True)
            thread.start()
            self._threads.append(thread)
        self._write_ends = []

    def finish(self):
        """Closes every pipe, waits for the feeders; returns the error of
        one that failed, or None. A feeder whose reader went away first gets
        BrokenPipeError, which comes only when no other error does."""
        self.close_read_ends()
        for fd in self._write_ends:  # never started
            os.close(fd)
        self._write_ends = []
        for thread in self._threads:
            thread.join()
        self._threads = []
        errors = sorted(self._errors, key=lambda e: isinstance(e, BrokenPipeError))
        return errors[0] if errors else None
