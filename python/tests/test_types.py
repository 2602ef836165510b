"""The package's types as mypy (Debian's python3-mypy) reads them from its
stubs: a user's right calls pass, and each wrong one is flagged on its line."""
import os
import subprocess
import sys

import pytest

hsvscale = pytest.importorskip("hsvscale")
pytest.importorskip("mypy", reason="mypy is not installed (Debian: python3-mypy)")

# A user's script: lines ending "# wrong" must each get an error, the others none.
SCRIPT = '''\
from typing import Tuple

import numpy as np
from numpy.typing import NDArray

import hsvscale

a: NDArray[np.uint8] = np.zeros((4, 5, 3), np.uint8)
vivid: NDArray[np.uint8] = hsvscale.adjust(a, 30, -10, True, hue=20, layout="BGR", maxval=200)
deep = np.zeros((4, 5), np.uint16)
hsvscale.adjust(deep, normalize=(100, 900), out=deep)
hsvscale.adjust(deep, np.int64(5), normalize=np.array([1, 2]))
low, high = hsvscale.value_range(a, layout="RGB")
spread: int = high - low
try:
    hsvscale.adjust(a)
except hsvscale.SampleError as e:
    place: Tuple[int, int, int] = (e.channel, e.sample, e.maxval)
hsvscale.adjust(np.zeros((2, 2), np.float32))  # wrong
hsvscale.adjust(a, layout="XYZ")  # wrong
hsvscale.adjust(a, sat=5)  # wrong
hsvscale.adjust(a, out=deep)  # wrong
hsvscale.value_range(a, "RGB")  # wrong
hsvscale.adjust(a, 1.5)  # wrong
narrow: NDArray[np.uint8] = hsvscale.adjust(deep)  # wrong
'''


def test_mypy_passes_the_right_calls_and_flags_each_wrong_one(tmp_path):
    script = tmp_path / "user.py"
    script.write_text(SCRIPT)
    package_root = os.path.dirname(os.path.dirname(os.path.abspath(hsvscale.__file__)))
    env = dict(os.environ, MYPYPATH=package_root)
    done = subprocess.run([sys.executable, "-m", "mypy", "--no-incremental", "--ignore-missing-imports",
                           "--show-error-codes", str(script)], cwd=tmp_path, env=env, stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT)
    output = done.stdout.decode()
    flagged = {int(line.split(":")[1]) for line in output.splitlines() if ": error:" in line}
    wrong = {n for n, line in enumerate(SCRIPT.splitlines(), 1) if line.endswith("# wrong")}
    assert flagged == wrong, output
