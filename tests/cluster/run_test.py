"""Runs one unittest name of this folder for ctest; exits 77 (skipped) where
Debian's Dask or numpy is not installed, or where every test it ran was
skipped (one that needs root, say)."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

try:
    import distributed  # noqa: F401 (only whether it is there)
    import numpy  # noqa: F401
except ImportError as missing:
    print(f"SKIPPED: {missing} (install with scripts/install-dependencies --cluster)")
    sys.exit(77)

if __name__ == "__main__":
    program = unittest.main(module=None, argv=[sys.argv[0], "-v", *sys.argv[1:]], exit=False)
    result = program.result
    if not result.wasSuccessful():
        sys.exit(1)
    sys.exit(77 if result.testsRun and len(result.skipped) == result.testsRun else 0)
