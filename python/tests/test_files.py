"""Paths that are not plain files: FIFOs and pipes read once as sources, FIFOs and devices
written in place as outputs, and names as long as the file system takes."""

import os
import stat
import threading

import numpy as np
import pytest

import jbgfilter

PAGE = np.random.default_rng(26).random((40, 50)) < 0.3
STREAM = jbgfilter.encode(PAGE, layers=2)
TIMEOUT = 30


def call_with_guard(call, unblock):
    """call() on a thread of its own; when it has not returned in TIMEOUT seconds, unblock()
    frees it and the test fails rather than hangs."""
    outcome = {}

    def run():
        try:
            outcome["value"] = call()
        except BaseException as error:   # reported below, on the test's thread
            outcome["error"] = error

    thread = threading.Thread(target=run, daemon=True)
    thread.start()
    thread.join(TIMEOUT)
    if thread.is_alive():
        unblock()
        thread.join(TIMEOUT)
        pytest.fail("the call did not return in %d s" % TIMEOUT)
    if "error" in outcome:
        raise outcome["error"]
    return outcome["value"]


READERS = [
    ("info", lambda path: jbgfilter.info(path)["layers"], [(25, 20), (50, 40)]),
    ("decode", lambda path: jbgfilter.decode(path).tolist(), PAGE.tolist()),
    ("decode layer 0", lambda path: jbgfilter.decode(path, layer=0).shape, (20, 25)),
]


@pytest.mark.parametrize("name, read, expected", READERS, ids=[r[0] for r in READERS])
def test_a_fifo_is_read_once(tmp_path, name, read, expected):
    fifo = tmp_path / "in.jbg"
    os.mkfifo(fifo)

    def write():
        with open(fifo, "wb") as file:   # waits for the reader
            file.write(STREAM)

    writer = threading.Thread(target=write, daemon=True)
    writer.start()

    def unblock():
        # A reader that opens the name a second time waits for a writer: this one ends it.
        for _ in range(2):
            try:
                os.close(os.open(fifo, os.O_WRONLY | os.O_NONBLOCK))
            except OSError:
                pass

    assert call_with_guard(lambda: read(str(fifo)), unblock) == expected
    writer.join(TIMEOUT)


@pytest.mark.parametrize("name, read, expected", READERS, ids=[r[0] for r in READERS])
def test_a_pipe_by_its_name_is_read_once(name, read, expected):
    readable, writable = os.pipe()
    try:
        os.write(writable, STREAM)   # a few hundred bytes: within the pipe's buffer
        os.close(writable)
        writable = None
        assert call_with_guard(lambda: read("/proc/self/fd/%d" % readable), lambda: None) == expected
    finally:
        os.close(readable)
        if writable is not None:
            os.close(writable)


def test_a_stream_source_is_read_within_its_limit(tmp_path, monkeypatch):
    monkeypatch.setattr(jbgfilter._api, "MAX_STREAM_BYTES", len(STREAM) - 1)
    readable, writable = os.pipe()
    try:
        os.write(writable, STREAM)
        os.close(writable)
        with pytest.raises(jbgfilter.Error, match="MAX_STREAM_BYTES") as refused:
            jbgfilter.decode("/proc/self/fd/%d" % readable)
        assert refused.value.name == "JbgErrNoMemory"
    finally:
        os.close(readable)


def null_device(path):
    try:
        os.mknod(path, stat.S_IFCHR | 0o666, os.makedev(1, 3))
    except PermissionError:
        pytest.skip("this user may not make a device node")
    return path


def test_a_device_output_is_written_in_place(tmp_path):
    # A null device of the test's own, so that a fault replaces it and not the system's.
    device = null_device(tmp_path / "null")
    with pytest.raises(FileExistsError):
        jbgfilter.encode(PAGE, device, layers=2)
    jbgfilter.encode(PAGE, device, layers=2, overwrite=True)
    assert stat.S_ISCHR(os.stat(device).st_mode)
    # Through a link too, as the system follows it.
    link = tmp_path / "link.jbg"
    link.symlink_to(device)
    jbgfilter.encode(PAGE, link, layers=2, overwrite=True)
    assert link.is_symlink() and stat.S_ISCHR(os.stat(device).st_mode)


def test_a_fifo_output_is_written_in_place(tmp_path):
    fifo = tmp_path / "out.jbg"
    os.mkfifo(fifo)
    # The read end opened first, so that the write does not wait for a reader.
    readable = os.open(fifo, os.O_RDONLY | os.O_NONBLOCK)
    try:
        jbgfilter.encode(PAGE, fifo, layers=2, overwrite=True)
        received = b""
        while True:
            try:
                chunk = os.read(readable, 1 << 16)
            except BlockingIOError:
                continue
            if not chunk:
                break
            received += chunk
    finally:
        os.close(readable)
    assert stat.S_ISFIFO(os.stat(fifo).st_mode)
    assert received == STREAM


@pytest.mark.parametrize("name", ["a" * 246 + ".jbg", "\u00e9" * 123 + ".jbg"], ids=["ascii", "two-byte"])
def test_an_output_name_at_the_file_systems_limit(tmp_path, name):
    if len(os.fsencode(name)) > os.pathconf(tmp_path, "PC_NAME_MAX"):
        pytest.skip("the file system takes shorter names")
    target = tmp_path / name
    jbgfilter.encode(PAGE, target, layers=2)
    assert target.read_bytes() == STREAM
    jbgfilter.encode(~PAGE, target, layers=2, overwrite=True)
    assert (jbgfilter.decode(target) == ~PAGE).all()
    assert os.listdir(tmp_path) == [name]   # no temporary left beside it
