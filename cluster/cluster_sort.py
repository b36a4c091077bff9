"""Entry point of scripts/cluster-sort (run with Debian's /usr/bin/python3,
which has Debian's Dask)."""

import sys

if __name__ == "__main__":
    try:
        from kelvane_cluster.main import main
    except ImportError as missing:
        print(f"Error: {missing}; install Debian's python3-distributed, python3-dask and "
              "python3-numpy (scripts/install-dependencies --cluster)", file=sys.stderr)
        sys.exit(2)
    sys.exit(main(sys.argv[1:]))
