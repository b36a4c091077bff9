"""Line structure of files of value lines: a line starts at the file's
start or just after an LF (a CR before the LF belongs to the line end)."""

import os


def line_start_at_or_after(fd, position, size, probe=4096):
    """The first offset at or after position where a line starts; size when
    no line starts there."""
    if position <= 0:
        return 0
    at = position - 1
    while at < size:
        block = os.pread(fd, probe, at)
        if not block:
            return size
        end = block.find(b"\n")
        if end >= 0:
            return at + end + 1
        at += len(block)
    return size
