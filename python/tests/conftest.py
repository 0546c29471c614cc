"""Where the tests find the jbig tool and the data: CTest passes them in the environment; run
by hand, the build-release tree and the source tree are assumed."""

import os
import pathlib
import subprocess

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
DATA = pathlib.Path(os.environ.get("JBGPY_DATA", ROOT / "tests" / "data"))
CORPUS = pathlib.Path(os.environ.get("JBGPY_CORPUS", ROOT / "fuzz" / "corpus"))
SAMPLES = pathlib.Path(os.environ.get("JBGPY_SAMPLES", ROOT / "samples"))
TOOL = pathlib.Path(os.environ.get("JBGPY_TOOL", ROOT / "build-release" / "jbig"))


@pytest.fixture(scope="session")
def tool():
    if not TOOL.exists():
        pytest.fail("the jbig tool is not at %s (set JBGPY_TOOL)" % TOOL)

    def run(*arguments, check=True):
        return subprocess.run([str(TOOL)] + [str(a) for a in arguments], capture_output=True, check=check)

    return run
