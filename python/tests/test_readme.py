"""The Python and Dask blocks of docs/python.md (and of the README, which shows
one of them), each run exactly as written there on images made here, and what
they wrote checked against hsvscale.adjust and the program. Every block has a
check, and every check a block."""
import os
import re
import subprocess
import sys

import pytest

from conftest import corner_image, np, run_program

hsvscale = pytest.importorskip("hsvscale")
Image = pytest.importorskip("PIL.Image", reason="Pillow is not installed (Debian: python3-pil)")

README = os.environ.get("HSVSCALE_README", os.path.join(os.path.dirname(__file__), "..", "..", "README.md"))
# The pages live beside the README.
PAGES = [os.path.join(os.path.dirname(README), "docs", "python.md"), README]
BLOCK = re.compile(r"^<!-- python-example: ([\w-]+) -->\n```python\n(.*?)^```$", re.M | re.S)


def blocks():
    found = {}
    for page in PAGES:
        with open(page) as f:
            text = f.read()
        here = BLOCK.findall(text)
        assert len(here) == text.count("<!-- python-example:"), f"{page}: a marker is not followed by a ```python block"
        for name, code in here:
            # A block shown on two pages must be the one the tests run.
            assert found.setdefault(name, code) == code, f"block '{name}' reads differently in {page}"
    return found


def gradient(h, w, low, high, seed):
    """Colours across, brightness down, between low and high: a range to stretch."""
    rng = np.random.default_rng(seed)
    y, x = np.mgrid[0:h, 0:w]
    rgb = np.stack([x / w, 1 - x / w, y / h], axis=2) * (high - low) + low + rng.integers(0, 8, (h, w, 3))
    return np.clip(rgb, 0, 255).astype(np.uint8)


def make_arrays(d):
    Image.fromarray(gradient(24, 32, 20, 230, 1)).save(os.path.join(d, "photo.png"))
    np.save(os.path.join(d, "raw12.npy"), corner_image((10, 12, 3), np.uint16, 4095) // 3)


def check_arrays(d, stdout):
    photo = np.asarray(Image.open(os.path.join(d, "photo.png")).convert("RGB"))
    vivid = np.asarray(Image.open(os.path.join(d, "vivid.png")))
    assert np.array_equal(vivid, hsvscale.adjust(photo, 30))
    assert np.array_equal(vivid, run_program(photo, "RGB", 255, ["-saturation", "30"])[0])
    assert not np.array_equal(vivid, photo)
    assert str(hsvscale.value_range(photo)) in stdout
    darker = np.asarray(Image.open(os.path.join(d, "darker-crop.png")))
    expected = photo.copy()
    expected[8:16, 4:20] = hsvscale.adjust(photo[8:16, 4:20], value=-20)
    assert np.array_equal(darker, expected) and not np.array_equal(darker, photo)
    raw = np.load(os.path.join(d, "raw12.npy"))
    got = np.load(os.path.join(d, "raw12-normalized.npy"))
    assert np.array_equal(got, hsvscale.adjust(raw, normalize=True, maxval=4095))
    assert hsvscale.value_range(got, maxval=4095)[1] == 1000 > hsvscale.value_range(raw, maxval=4095)[1]


def make_pillow(d):
    rgba = np.concatenate([gradient(12, 16, 0, 255, 2), np.arange(192, dtype=np.uint8).reshape(12, 16, 1)], axis=2)
    Image.fromarray(rgba, "RGBA").save(os.path.join(d, "logo.png"))


def check_pillow(d, stdout):
    logo = np.asarray(Image.open(os.path.join(d, "logo.png")))
    got = Image.open(os.path.join(d, "logo2.png"))
    assert got.mode == "RGBA"
    assert np.array_equal(np.asarray(got), hsvscale.adjust(logo, 30, -10))
    assert np.array_equal(np.asarray(got)[..., 3], logo[..., 3])


def make_dask(d):
    np.save(os.path.join(d, "scan.npy"), gradient(300, 260, 40, 200, 3))


def check_dask(d, stdout):
    scan = np.load(os.path.join(d, "scan.npy"))
    got = np.load(os.path.join(d, "scan-adjusted.npy"))
    assert np.array_equal(got, hsvscale.adjust(scan, 20, normalize=True))
    assert np.array_equal(got, run_program(scan, "RGB", 255, ["-saturation", "20", "-normalize"])[0])


CHECKS = {
    "arrays": ([], make_arrays, check_arrays),
    "pillow": ([], make_pillow, check_pillow),
    "dask-local": (["dask.array", "distributed"], make_dask, check_dask),
}


def test_every_block_has_a_check():
    assert set(blocks()) == set(CHECKS)


@pytest.mark.parametrize("name", list(CHECKS))
def test_block_runs_as_written(name, tmp_path):
    needs, make, check = CHECKS[name]
    for module in needs:
        pytest.importorskip(module)
    code = blocks()[name]
    make(str(tmp_path))
    # The interpreter running these tests, importing the module they test.
    package_root = os.path.dirname(os.path.dirname(os.path.abspath(hsvscale.__file__)))
    env = dict(os.environ, PYTHONPATH=package_root)
    done = subprocess.run([sys.executable, "-c", code], cwd=tmp_path, env=env, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, timeout=240)
    assert done.returncode == 0, done.stderr.decode()
    check(str(tmp_path), done.stdout.decode())
