"""Builds the module hsvscale._hsvscale with the project's own CMake (the
library and the binding, nothing else) and packages it with python/hsvscale.
The version is the CMake project's, the library's one version.

    pip install .                              # needs CMake, a C++17 compiler, Highway, pybind11
    python3 -m build --wheel --no-isolation
"""
import os
import re
import shutil
import subprocess
import sys
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = Path(__file__).resolve().parent


def project_version():
    text = (ROOT / "CMakeLists.txt").read_text()
    found = re.search(r"^project\(hsvscale VERSION ([0-9.]+)", text, re.M)
    if not found:
        sys.exit("setup.py: no `project(hsvscale VERSION ...)` in CMakeLists.txt")
    return found.group(1)


class CMakeExtension(Extension):
    def __init__(self, name):
        super().__init__(name, sources=[])


class CMakeBuild(build_ext):
    """Configures the project for this interpreter and builds the module's target alone."""

    def build_extension(self, ext):
        built = Path(self.build_temp).resolve() / "cmake"
        config = [
            "cmake", "-S", str(ROOT), "-B", str(built),
            f"-DPython_EXECUTABLE={sys.executable}",
            "-DCMAKE_BUILD_TYPE=Release",
            "-DHSVSCALE_PYTHON=ON", "-DHSVSCALE_TESTS=OFF", "-DHSVSCALE_BENCH=OFF",
        ]
        subprocess.run(config, check=True)
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL") or str(os.cpu_count() or 1)
        subprocess.run(["cmake", "--build", str(built), "--target", "hsvscale_python", "-j", jobs], check=True)
        modules = sorted((built / "python" / "hsvscale").glob("_hsvscale*.so"))
        if not modules:
            sys.exit(f"setup.py: the build made no module in {built / 'python' / 'hsvscale'}")
        target = Path(self.get_ext_fullpath(ext.name))
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(modules[0], target)


# setuptools' own files go beside the CMake build's usual place, build/, not into it.
BUILD_BASE = "build-python"
(ROOT / BUILD_BASE).mkdir(exist_ok=True)

setup(
    version=project_version(),
    packages=["hsvscale"],
    package_dir={"": "python"},
    package_data={"hsvscale": ["py.typed", "*.pyi"]},
    ext_modules=[CMakeExtension("hsvscale._hsvscale")],
    cmdclass={"build_ext": CMakeBuild},
    options={"build": {"build_base": BUILD_BASE}, "egg_info": {"egg_base": BUILD_BASE}},
    zip_safe=False,
)
