"""The package as Python users install it: a wheel built with `python3 -m
build`, and `pip install .` into a fresh venv (with the system's packages,
as no package index is reachable here), each building the module with the
project's CMake; then, from outside the tree, the import, its version in
the package's metadata, and `python -m hsvscale` on a PNG."""
import importlib.util
import os
import shutil
import subprocess
import sys
import zipfile

import pytest

from conftest import corner_image, np, run_program

SOURCE = os.environ.get("HSVSCALE_SOURCE_DIR")
Image = pytest.importorskip("PIL.Image", reason="Pillow is not installed (Debian: python3-pil)")
pytestmark = [
    pytest.mark.skipif(not SOURCE, reason="run from ctest, which names the source tree"),
    pytest.mark.skipif(importlib.util.find_spec("pip") is None, reason="pip is missing (Debian: python3-pip)"),
    pytest.mark.skipif(importlib.util.find_spec("venv") is None or importlib.util.find_spec("ensurepip") is None,
                       reason="venv is missing (Debian: python3-venv)"),
]
# What the copy of the tree leaves out: builds, the repository, the web package's modules.
LEFT_OUT = shutil.ignore_patterns("build*", ".git", "node_modules", "__pycache__", "dist")


def run(args, cwd, env=None):
    done = subprocess.run(args, cwd=cwd, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    assert done.returncode == 0, f"{' '.join(map(str, args))}:\n{done.stdout.decode()[-4000:]}"
    return done.stdout.decode()


def project_version():
    with open(os.path.join(SOURCE, "CMakeLists.txt")) as f:
        for line in f:
            if line.startswith("project(hsvscale VERSION "):
                return line.split()[2]
    raise AssertionError("no project version in CMakeLists.txt")


def test_a_wheel_builds_and_pip_installs_the_package_into_a_fresh_venv(tmp_path):
    tree = tmp_path / "tree"
    shutil.copytree(SOURCE, tree, ignore=LEFT_OUT)
    env = {k: v for k, v in os.environ.items() if k not in ("PYTHONPATH", "HSVSCALE_SIMD")}
    env.setdefault("CMAKE_BUILD_PARALLEL_LEVEL", "2")
    version = project_version()

    # The wheel; pip's install below then finds the module's CMake build done.
    if importlib.util.find_spec("build") is not None:
        run([sys.executable, "-m", "build", "--wheel", "--no-isolation", "--outdir", str(tmp_path / "dist")],
            tree, env)
        wheels = sorted((tmp_path / "dist").glob("hsvscale-*.whl"))
        assert [w.name.split("-")[1] for w in wheels] == [version]
        names = zipfile.ZipFile(wheels[0]).namelist()
        for name in ("__init__.py", "__main__.py", "dask.py", "py.typed", "__init__.pyi", "dask.pyi"):
            assert f"hsvscale/{name}" in names, names
        assert any(n.startswith("hsvscale/_hsvscale.") and n.endswith(".so") for n in names), names

    venv = tmp_path / "venv"
    run([sys.executable, "-m", "venv", "--system-site-packages", str(venv)], tmp_path, env)
    python = str(venv / "bin" / "python")
    run([python, "-m", "pip", "install", "--no-build-isolation", "--no-index", str(tree)], tree, env)

    # From outside the tree, which is then gone.
    shutil.rmtree(tree)
    outside = tmp_path / "elsewhere"
    outside.mkdir()
    probe = ("import hsvscale, importlib.metadata, numpy\n"
             "print(hsvscale.__file__)\n"
             "print(importlib.metadata.version('hsvscale'), hsvscale.__version__)\n")
    where, versions = run([python, "-c", probe], outside, env).splitlines()[:2]
    assert where.startswith(str(venv)) and versions == f"{version} {version}"
    assert f"Version: {version}" in run([python, "-m", "pip", "show", "hsvscale"], outside, env)

    a = corner_image((9, 11, 3), np.uint8, 255, seed=61)
    Image.fromarray(a).save(outside / "in.png")
    run([python, "-m", "hsvscale", "-s", "30", "in.png", "out.png"], outside, env)
    assert np.array_equal(np.asarray(Image.open(outside / "out.png")), run_program(a, "RGB", 255, ["-s", "30"])[0])
