"""The batch converter: the command on a local cluster, resuming, decoding back, and a cluster of
three workers that loses one at a fixed point of each of 20 runs."""

import json
import os
import signal
import subprocess
import sys

import numpy as np
import pytest
from PIL import Image

import jbgfilter
from jbgfilter import batch

from conftest import ROOT

RNG = np.random.default_rng(60)


def write_netpbm(path, magic, width, height, maxval, body):
    header = b"P%d\n%d %d\n" % (magic, width, height) + (b"%d\n" % maxval if maxval else b"")
    path.write_bytes(header + body)


def make_tree(root, count):
    """`count` small images of every kind jbig encode reads, in nested folders."""
    kinds = ["pbm", "pgm8", "pgm_bw", "pgm16", "pgm15", "ppm", "pam_rgba", "pam_bw", "png_grey", "png_rgb",
             "png_palette", "png_bilevel"]
    for i in range(count):
        kind = kinds[i % len(kinds)]
        folder = root / ("a" if i % 3 == 0 else "a/b" if i % 3 == 1 else "c")
        folder.mkdir(parents=True, exist_ok=True)
        width, height = 24 + 7 * (i % 5), 16 + 5 * (i % 4)
        name = folder / ("%02d_%s" % (i, kind))
        if kind == "pbm":
            write_netpbm(name.with_suffix(".pbm"), 4, width, height, None,
                         np.packbits(RNG.random((height, width)) < 0.3, axis=1).tobytes())
        elif kind.startswith("pgm"):
            maxval = {"pgm8": 255, "pgm_bw": 255, "pgm16": 65535, "pgm15": 15}[kind]
            values = RNG.integers(0, maxval + 1, (height, width))
            if kind == "pgm_bw":
                values = (values > 128) * 255
            write_netpbm(name.with_suffix(".pgm"), 5, width, height, maxval,
                         values.astype(">u2" if maxval > 255 else np.uint8).tobytes())
        elif kind == "ppm":
            write_netpbm(name.with_suffix(".ppm"), 6, width, height, 255,
                         RNG.integers(0, 256, (height, width, 3), dtype=np.uint8).tobytes())
        elif kind.startswith("pam"):
            rgba = kind == "pam_rgba"
            body = (RNG.integers(0, 256, (height, width, 4), dtype=np.uint8) if rgba
                    else RNG.integers(0, 2, (height, width), dtype=np.uint8)).tobytes()
            header = "P7\nWIDTH %d\nHEIGHT %d\nDEPTH %d\nMAXVAL %d\nTUPLTYPE %s\nENDHDR\n" % (
                width, height, 4 if rgba else 1, 255 if rgba else 1, "RGB_ALPHA" if rgba else "BLACKANDWHITE")
            name.with_suffix(".pam").write_bytes(header.encode() + body)
        else:
            if kind == "png_grey":
                image = Image.fromarray(RNG.integers(0, 256, (height, width), dtype=np.uint8), "L")
            elif kind == "png_rgb":
                image = Image.fromarray(RNG.integers(0, 256, (height, width, 3), dtype=np.uint8), "RGB")
            elif kind == "png_bilevel":
                image = Image.fromarray(RNG.random((height, width)) < 0.5)
            else:
                image = Image.fromarray(RNG.integers(0, 16, (height, width), dtype=np.uint8), "P")
                image.putpalette(list(RNG.integers(0, 256, 768, dtype=np.uint8)))
            image.save(name.with_suffix(".png"))


@pytest.fixture(scope="module")
def tree(tmp_path_factory, tool):
    """60 sources and what jbig encode writes for each, by the name the batch gives it."""
    root = tmp_path_factory.mktemp("tree")
    source = root / "src"
    make_tree(source, 60)
    expected = {}
    for path in sorted(source.rglob("*.*")):
        out = root / "expected.jbg"
        tool("encode", path, out)
        expected[str(path.relative_to(source).with_suffix(".jbg"))] = out.read_bytes()
        out.unlink()
    return source, expected


def outputs(dest):
    return {str(p.relative_to(dest)): p.read_bytes() for p in dest.rglob("*") if p.is_file() and p.name != batch.LOG_NAME}


def run_command(*arguments):
    environment = dict(os.environ)
    return subprocess.run([sys.executable, "-m", "jbgfilter.batch"] + [str(a) for a in arguments],
                          capture_output=True, text=True, env=environment, timeout=300)


def test_the_command_converts_resumes_and_decodes_back(tree, tmp_path, tool):
    source, expected = tree
    dest = tmp_path / "dest"
    done = run_command("--workers", "2", source, dest)
    assert done.returncode == 0, done.stderr
    assert "60 files: 60 converted, 0 skipped, 0 failed" in done.stdout
    assert "[60/60]" in done.stderr
    assert outputs(dest) == expected
    log = [json.loads(line) for line in (dest / batch.LOG_NAME).read_text().splitlines()]
    assert sorted(r["output"] for r in log) == sorted(expected)
    assert all(r["status"] == "converted" and r["bytes_out"] == len(expected[r["output"]]) and r["error"] is None
               and r["seconds"] >= 0 and r["bytes_in"] > 0 for r in log)

    # A source changed after its output is converted again; the others are skipped.
    changed = sorted(source.rglob("*.pbm"))[0]
    stat = os.stat(dest / changed.relative_to(source).with_suffix(".jbg"))
    os.utime(changed, ns=(stat.st_atime_ns, stat.st_mtime_ns + 10**9))
    again = run_command("--workers", "1", "-q", source, dest)
    assert "60 files: 1 converted, 59 skipped, 0 failed" in again.stdout and again.stderr == ""

    # Back to images: the netpbm type that fits, the pixels of jbig decode.
    back = tmp_path / "back"
    decoded = run_command("--workers", "2", "-q", "--decode", dest, back)
    assert decoded.returncode == 0, decoded.stderr
    for path in sorted(dest.rglob("*.jbg")):
        written = sorted((back / path.relative_to(dest)).parent.glob(path.stem + ".*"))
        assert len(written) == 1
        reference = tmp_path / ("reference" + written[0].suffix)
        tool("decode", path, reference)
        assert written[0].read_bytes() == reference.read_bytes(), path
        reference.unlink()


def test_files_that_fail_are_logged_and_the_others_go_on(tmp_path):
    from distributed import Client, LocalCluster

    source = tmp_path / "src"
    source.mkdir()
    (source / "broken.pgm").write_bytes(b"P5\n20 20\n255\n" + b"\1" * 30)
    (source / "tiny.pbm").write_bytes(b"P4\n4 4\n" + b"\0" * 4)
    make_tree(source / "ok", 2)
    with LocalCluster(n_workers=1, threads_per_worker=1, processes=False, dashboard_address="127.0.0.1:0") as cluster, \
            Client(cluster) as client:
        counts = batch.run(source, tmp_path / "dest", client)
    assert (counts["converted"], counts["failed"]) == (2, 2)
    log = {r["file"]: r for r in map(json.loads, (tmp_path / "dest" / batch.LOG_NAME).read_text().splitlines())}
    assert "ends before" in log["broken.pgm"]["error"]
    assert "8 x 8" in log["tiny.pbm"]["error"]
    assert not (tmp_path / "dest" / "broken.jbg").exists()


def test_three_workers_one_killed_at_a_fixed_point_twenty_times(tree, tmp_path):
    from distributed import Client, LocalCluster

    source, expected = tree
    kill_after = 20   # files logged when one worker is ended
    # A new cluster each time: every run starts with three workers, whatever became of the one
    # that was ended before (its nanny restarts it, but not in a time a test could rely on).
    for repetition in range(20):
        with LocalCluster(n_workers=3, threads_per_worker=1, processes=True, host="127.0.0.1",
                          dashboard_address="127.0.0.1:0") as cluster, Client(cluster) as client:
            client.wait_for_workers(3, timeout=120)
            dest = tmp_path / ("dest%02d" % repetition)
            killed = []

            def end_a_worker(record, count):
                if count != kill_after:
                    return
                busy = [address for address, tasks in client.processing().items() if tasks]
                address = (busy or sorted(client.scheduler_info()["workers"]))[0]
                pid = client.run(os.getpid, workers=[address])[address]
                os.kill(pid, signal.SIGKILL)
                killed.append(pid)

            counts = batch.run(source, dest, client, on_record=end_a_worker, in_flight=6)
            assert killed, "no worker was ended"
            assert counts["failed"] == 0 and counts["converted"] + counts["skipped"] == 60
            assert outputs(dest) == expected   # every output exact, no temporary left
            second = batch.run(source, dest, client)
            assert (second["skipped"], second["converted"], second["failed"]) == (60, 0, 0)


def small_page(path, seed):
    """A PBM of 16 x 16 pixels."""
    bits = np.random.default_rng(seed).random((16, 16)) < 0.4
    write_netpbm(path, 4, 16, 16, None, np.packbits(bits, axis=1).tobytes())
    return bits


def test_inputs_that_share_an_output_fail_and_quiet_still_names_them(tmp_path, tool):
    source = tmp_path / "src"
    (source / "sub").mkdir(parents=True)
    small_page(source / "x.pbm", 1)
    Image.fromarray(np.random.default_rng(2).integers(0, 256, (16, 16), dtype=np.uint8), "L").save(source / "x.png")
    small_page(source / "sub" / "y.pbm", 3)
    dest = tmp_path / "dest"
    done = run_command("--workers", "1", "-q", source, dest)
    assert done.returncode == 1
    assert "3 files: 2 converted, 0 skipped, 1 failed" in done.stdout
    # The failure named, with no progress and none of the cluster's INFO lines around it.
    lines = done.stderr.splitlines()
    assert "x.png: x.jbg is already written by another input of this batch: x.pbm" in lines
    assert not [line for line in lines if line.startswith("[") or " - INFO - " in line]
    tool("encode", source / "x.pbm", tmp_path / "expected.jbg")
    assert (dest / "x.jbg").read_bytes() == (tmp_path / "expected.jbg").read_bytes()
    log = {r["file"]: r for r in map(json.loads, (dest / batch.LOG_NAME).read_text().splitlines())}
    assert log["x.png"]["status"] == "failed" and log["x.png"]["output"] == "x.jbg"
    # Started again, it still refuses the second input rather than calling it skipped.
    again = run_command("--workers", "1", "-q", source, dest)
    assert again.returncode == 1 and "3 files: 0 converted, 2 skipped, 1 failed" in again.stdout


@pytest.fixture(scope="module")
def client():
    from distributed import Client, LocalCluster

    with LocalCluster(n_workers=1, threads_per_worker=1, processes=False, dashboard_address="127.0.0.1:0") as cluster, \
            Client(cluster) as connected:
        yield connected


def test_decoded_outputs_collide_by_the_name_they_get(tmp_path, client):
    source = tmp_path / "src"
    source.mkdir()
    grey = np.random.default_rng(4).integers(0, 4, (16, 16), dtype=np.uint8) * 85
    jbgfilter.encode(grey, source / "g.jbg")
    jbgfilter.encode(grey, source / "g.jbig")
    jbgfilter.encode(np.zeros((16, 16), bool), source / "m.jbg")
    jbgfilter.encode(grey, source / "m.jbig")
    # The type that fits: g.jbg and g.jbig both become g.pgm; m.pbm and m.pgm are apart.
    counts = batch.run(source, tmp_path / "natural", client, decode=True)
    assert (counts["converted"], counts["failed"]) == (3, 1)
    assert sorted(os.listdir(tmp_path / "natural")) == sorted([batch.LOG_NAME, "g.pgm", "m.pbm", "m.pgm"])
    records = [json.loads(line) for line in (tmp_path / "natural" / batch.LOG_NAME).read_text().splitlines()]
    assert [r["error"] for r in records if r["status"] == "failed"] == [
        "g.pgm is already written by another input of this batch: g.jbg"]
    # One type asked for: both pairs meet.
    counts = batch.run(source, tmp_path / "png", client, decode=True, to="png")
    assert (counts["converted"], counts["failed"]) == (2, 2)


@pytest.mark.parametrize("layout", ["same", "source inside", "dest inside"])
def test_source_and_dest_that_overlap(tmp_path, client, layout):
    root = tmp_path / "root"
    source, dest = {"same": (root, root), "source inside": (root / "in", root),
                    "dest inside": (root, root / "out")}[layout]
    (source / "b").mkdir(parents=True)
    small_page(source / "a.pbm", 5)
    page = small_page(source / "b" / "c.pbm", 6)
    if layout == "dest inside":
        dest.mkdir()
        small_page(dest / "stale.pbm", 7)   # in DEST: not read back
    counts = batch.run(source, dest, client)
    assert (counts["files"], counts["converted"], counts["failed"]) == (2, 2, 0)
    assert (dest / "a.jbg").is_file() and (dest / "b" / "c.jbg").read_bytes() == jbgfilter.encode(page)
    assert not (dest / "out").exists()
    again = batch.run(source, dest, client)
    assert (again["files"], again["skipped"]) == (2, 2)


@pytest.mark.parametrize("where, message", [("no source", "SRC does not exist"), ("source file", "SRC is not a folder"),
                                            ("dest file", "DEST is not a folder")])
def test_a_source_or_dest_that_is_not_a_folder_is_a_usage_error(tmp_path, where, message):
    source, dest = tmp_path / "src", tmp_path / "dest"
    if where != "no source":
        small_page(source if where == "source file" else dest, 8)
    if where == "dest file":
        source.mkdir()
    done = run_command(source, dest)
    assert done.returncode == 2
    named = dest if where == "dest file" else source
    assert done.stderr.splitlines()[-1] == "python3 -m jbgfilter.batch: error: %s: %s" % (named, message)
    assert where == "dest file" or not dest.exists()


def test_a_source_name_near_the_file_systems_limit(tmp_path, client):
    source = tmp_path / "src"
    source.mkdir()
    name = "p" * 236 + ".pbm"   # its output's temporary name has 37 characters more
    small_page(source / name, 9)
    counts = batch.run(source, tmp_path / "dest", client)
    assert (counts["converted"], counts["failed"]) == (1, 0)
    assert sorted(os.listdir(tmp_path / "dest")) == sorted([batch.LOG_NAME, "p" * 236 + ".jbg"])
