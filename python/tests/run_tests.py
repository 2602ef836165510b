"""Runs one test file with pytest for ctest: status 77 (skipped, with the
reason printed) when pytest is missing or every test skipped, since a file
whose tests never ran has shown nothing; 1 when it collected no tests at all.

Usage: run_tests.py TEST_FILE [pytest options]
"""
import sys

SKIP = 77
NO_TESTS_COLLECTED = 5  # pytest's status


class Outcomes:
    def __init__(self):
        self.passed = self.skipped = 0

    def pytest_runtest_logreport(self, report):
        if report.when == "call" and report.passed:
            self.passed += 1
        elif report.skipped:
            self.skipped += 1


def main():
    try:
        import pytest
    except ImportError:
        print("skipped: pytest is not installed for this interpreter (Debian: python3-pytest)")
        return SKIP
    outcomes = Outcomes()
    status = pytest.main(["-q", "-rs", "-p", "no:cacheprovider", *sys.argv[1:]], plugins=[outcomes])
    if status == NO_TESTS_COLLECTED:
        print(f"FAILED: no tests collected from {sys.argv[1]}")
        return 1
    if status == 0 and outcomes.passed == 0:
        print("skipped: every test was skipped (reasons above)")
        return SKIP
    return int(status)


if __name__ == "__main__":
    sys.exit(main())
