"""Names every test of the suite, one a line (module.Class.method), so
that CTest runs each as a test of its own and a skip shows as a skip.
A module that cannot be imported fails the listing, with its error."""

from __future__ import annotations

import sys
import unittest
from pathlib import Path


def names(suite: unittest.TestSuite):
    for test in suite:
        if isinstance(test, unittest.TestSuite):
            yield from names(test)
        else:
            yield test.id()


def main() -> int:
    here = Path(__file__).resolve().parent
    loader = unittest.TestLoader()
    suite = loader.discover(str(here), pattern=sys.argv[1] if len(sys.argv) > 1 else "test_*.py")
    if loader.errors:
        for error in loader.errors:
            print(error, file=sys.stderr)
        return 1
    for name in names(suite):
        print(name)
    return 0


if __name__ == "__main__":
    sys.exit(main())
