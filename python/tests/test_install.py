"""cmake --install puts the package where its interpreter imports it from
under the prefix, and the installed copy works on its own."""
import os
import subprocess
import sys
import sysconfig

import pytest

BUILD = os.environ.get("HSVSCALE_BUILD_DIR")
CMAKE = os.environ.get("HSVSCALE_CMAKE", "cmake")
SITE = os.environ.get("HSVSCALE_PYTHON_INSTALL_DIR")

pytestmark = pytest.mark.skipif(not (BUILD and SITE), reason="run from ctest, which names the build")


def test_the_install_directory_is_one_this_interpreter_reads_under_its_prefix():
    assert not os.path.isabs(SITE), "the directory follows the prefix given at install time"
    assert os.path.join(sysconfig.get_path("data"), SITE) in sys.path


def test_the_installed_package_imports_and_adjusts(tmp_path):
    prefix = tmp_path / "prefix"
    done = subprocess.run([CMAKE, "--install", BUILD, "--component", "python", "--prefix", str(prefix)],
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    assert done.returncode == 0, done.stdout.decode()
    package = prefix / SITE / "hsvscale"
    names = sorted(os.listdir(package))
    assert names[:1] == ["__init__.py"] and "dask.py" in names
    assert any(n.startswith("_hsvscale.") and n.endswith(".so") for n in names), names
    probe = ("import hsvscale, numpy; "
             "print(hsvscale.__file__); "
             "print(hsvscale.adjust(numpy.array([[[10, 20, 30]]], numpy.uint8), 40, -10).tolist())")
    env = {k: v for k, v in os.environ.items() if k not in ("PYTHONPATH", "LD_LIBRARY_PATH")}
    env["PYTHONPATH"] = str(prefix / SITE)
    ran = subprocess.run([sys.executable, "-c", probe], cwd=tmp_path, env=env, stdout=subprocess.PIPE,
                         stderr=subprocess.PIPE)
    assert ran.returncode == 0, ran.stderr.decode()
    where, result = ran.stdout.decode().split("\n")[:2]
    assert where == str(package / "__init__.py")
    program = os.environ.get("HSVSCALE_BIN")
    if program:
        done = subprocess.run([program, "-s", "40", "-v", "-10"], input=b"P6 1 1 255\n\x0a\x14\x1e",
                              stdout=subprocess.PIPE, check=True)
        assert result == str([[list(done.stdout[-3:])]])
