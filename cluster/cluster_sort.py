"""Entry point of scripts/cluster-sort (run with Debian's /usr/bin/python3,
which has Debian's Dask)."""

import os
import sys


def run(arguments):
    # Before Dask is imported here: a local cluster's workers are forked
    # from a server that imports it meanwhile (kelvane_cluster/forkserver.py).
    from kelvane_cluster import inputs, options

    opts = options.parse(arguments)
    local = not opts.scheduler and not inputs.check(opts.inputs, opts.out_dir)[0]
    forked = False
    try:
        if local:
            from kelvane_cluster import forkserver

            forked = forkserver.start()
        from kelvane_cluster.main import main
    except ImportError as missing:
        print(f"Error: {missing}; install Debian's python3-distributed, python3-dask and "
              "python3-numpy (scripts/install-dependencies --cluster)", file=sys.stderr)
        return 2
    if forked:
        forkserver.use()
    return main(arguments)


if __name__ == "__main__":
    code = run(sys.argv[1:])
    # Every thread of the program has ended and every file is closed; what
    # is left is the interpreter's teardown of Dask's modules, 0.15 s or so.
    sys.stdout.flush()
    sys.stderr.flush()
    os._exit(code)
