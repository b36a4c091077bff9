"""Checks of the inputs and the output directory, made by the client before
it starts or contacts any cluster."""

import os
import stat


def input_problem(path):
    """Why path cannot be read as an input, or None; and its size."""
    if path == "-":
        return "input - (standard input) cannot be cut into chunks: give a regular file", 0
    try:
        # Not blocking: a FIFO without a writer would hold the open forever,
        # and one with a writer is refused below all the same.
        fd = os.open(path, os.O_RDONLY | os.O_NONBLOCK)
    except OSError as error:
        return f"cannot open input {path}: {error.strerror}", 0
    try:
        info = os.fstat(fd)
        if not stat.S_ISREG(info.st_mode):
            return f"input {path} is not a regular file", 0
        os.pread(fd, 1, 0)
        return None, info.st_size
    except OSError as error:
        return f"cannot read input {path}: {error.strerror}", 0
    finally:
        os.close(fd)


def out_dir_problem(path):
    """Why path cannot be the output directory, or None."""
    if os.path.lexists(path):
        if not os.path.isdir(path):
            return f"output directory {path} exists and is not a directory"
        try:
            if os.listdir(path):
                return f"output directory {path} is not empty"
        except OSError as error:
            return f"cannot read output directory {path}: {error.strerror}"
        if not os.access(path, os.W_OK | os.X_OK):
            return f"cannot write in output directory {path}"
        return None
    parent = os.path.dirname(path)
    if not os.path.isdir(parent):
        return f"the parent of output directory {path} is not a directory"
    if not os.access(parent, os.W_OK | os.X_OK):
        return f"cannot create output directory {path}: no permission to write in {parent}"
    return None


def check(inputs, out_dir):
    """(problems, sizes of the inputs)."""
    problems, sizes = [], []
    for path in inputs:
        problem, size = input_problem(path)
        if problem:
            problems.append(problem)
        sizes.append(size)
    problem = out_dir_problem(out_dir)
    if problem:
        problems.append(problem)
    return problems, sizes
