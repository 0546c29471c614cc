"""Where the tests find the jbig tool and the data: CTest passes them in the environment; run
by hand, the build-release tree and the source tree are assumed."""

import atexit
import os
import pathlib
import shutil
import subprocess
import tempfile

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
DATA = pathlib.Path(os.environ.get("JBGPY_DATA", ROOT / "tests" / "data"))
CORPUS = pathlib.Path(os.environ.get("JBGPY_CORPUS", ROOT / "fuzz" / "corpus"))
SAMPLES = pathlib.Path(os.environ.get("JBGPY_SAMPLES", ROOT / "samples"))
TOOL = pathlib.Path(os.environ.get("JBGPY_TOOL", ROOT / "build-release" / "jbig"))


def pytest_configure(config):
    """Every temporary file of the run, pytest's own, the cluster workers' and those a worker
    killed on purpose leaves, goes into one folder of the run, removed when the process ends
    (after pytest's own clean-up, which is registered later): the user's temporary folder is
    left as it was."""
    folder = tempfile.mkdtemp(prefix="jbgfilter-tests-")
    atexit.register(shutil.rmtree, folder, ignore_errors=True)
    os.environ["TMPDIR"] = folder
    os.environ["DASK_TEMPORARY_DIRECTORY"] = folder
    tempfile.tempdir = folder


@pytest.fixture(scope="session")
def tool():
    if not TOOL.exists():
        pytest.fail("the jbig tool is not at %s (set JBGPY_TOOL)" % TOOL)

    def run(*arguments, check=True):
        return subprocess.run([str(TOOL)] + [str(a) for a in arguments], capture_output=True, check=check)

    return run
