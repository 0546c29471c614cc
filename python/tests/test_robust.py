"""No input crashes the interpreter: the decode fuzz corpus and 1000 mutations of it (and of the
test streams) from a fixed seed go through info and decode, which answer with an array, Error or
a LayerWarning, nothing else."""

import random
import warnings

import numpy as np
import pytest

import jbgfilter

from conftest import CORPUS, DATA

SEEDS = sorted((CORPUS / "decodeFuzzer").iterdir()) + sorted((DATA / "conformance").glob("*.jbg"))[:12]


@pytest.fixture(autouse=True)
def small_pictures(monkeypatch):
    # Mutated headers declare pictures of any size; keep each array small so the run stays quick.
    monkeypatch.setattr(jbgfilter._api, "MAX_IMAGE_BYTES", 8 << 20)


def run_one(data):
    outcomes = []
    for call in (lambda: jbgfilter.info(data), lambda: jbgfilter.decode(data),
                 lambda: jbgfilter.decode(data, layer=0), lambda: jbgfilter.decode(data, size=(17, 9))):
        try:
            with warnings.catch_warnings():
                warnings.simplefilter("ignore", jbgfilter.LayerWarning)
                result = call()
            if isinstance(result, np.ndarray):
                assert result.ndim in (2, 3)
            outcomes.append("ok")
        except jbgfilter.Error as error:
            assert error.name != "unknown status"
            outcomes.append(error.name)
    return outcomes


def test_the_decode_fuzz_corpus():
    assert SEEDS
    for path in SEEDS:
        run_one(path.read_bytes())


def mutate(data, rng):
    data = bytearray(data)
    for _ in range(rng.randint(1, 8)):
        choice = rng.random()
        if choice < 0.5 and data:
            data[rng.randrange(len(data))] = rng.randrange(256)
        elif choice < 0.7 and data:
            position = rng.randrange(len(data))
            del data[position:position + rng.randint(1, 16)]
        elif choice < 0.85:
            position = rng.randrange(len(data) + 1)
            data[position:position] = bytes(rng.randrange(256) for _ in range(rng.randint(1, 8)))
        elif data:
            data = data[:rng.randrange(len(data))]
    return bytes(data)


def test_a_thousand_mutations_from_a_fixed_seed():
    rng = random.Random(22)
    seeds = [p.read_bytes() for p in SEEDS]
    refused = 0
    for _ in range(1000):
        outcomes = run_one(mutate(rng.choice(seeds), rng))
        refused += outcomes[0] != "ok"
    assert 0 < refused < 1000   # the mutations reach both the refusals and the decoder
