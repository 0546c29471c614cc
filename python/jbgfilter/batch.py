"""Converts a folder tree to JBIG, or back, on a Dask cluster.

    python3 -m jbgfilter.batch SRC DEST                      # PBM/PGM/PPM/PAM/PNG -> JBIG
    python3 -m jbgfilter.batch --decode [--to png] SRC DEST  # JBIG -> the type that fits
    python3 -m jbgfilter.batch --workers 8 SRC DEST          # a local cluster of 8 processes
    python3 -m jbgfilter.batch --scheduler tcp://10.0.0.5:8786 SRC DEST   # a running cluster

SRC/x/y.pbm becomes DEST/x/y.jbg; where two inputs would give one output (x.pbm and x.png),
the first in the tree's order writes it and the other fails. DEST may be SRC, lie inside it (it
is not read back) or hold it. Each output is written beside its target under a temporary name
and renamed into place, so that a target is either the old file, or the complete new one.
A run can be stopped and started again: a target newer than its source is skipped, an older one
converted again. Every file is logged as one JSON line (DEST/jbgfilter-batch.jsonl unless --log
says) with its name, output, sizes, seconds, outcome and error. On a cluster the workers read
SRC and write DEST by the same paths, so both must be on storage they all see.
"""

import argparse
import errno
import json
import logging
import os
import sys
import time
import uuid

from . import _api, _files

# Where a local cluster's scheduler serves HTTP: any free port, on loopback only.
LOOPBACK_ANY_PORT = "127.0.0.1:0"

LOG_NAME = "jbgfilter-batch.jsonl"
_TEMPORARY_MARK = ".jbgfilter-part-"


def plan(source, dest, decode=False):
    """The jobs of a run: (source file, target without extension, name relative to SRC), in
    the tree's sorted order; only files of the extensions the direction reads."""
    extensions = _files.DECODE_EXTENSIONS if decode else _files.ENCODE_EXTENSIONS
    source = os.path.abspath(source)
    dest = os.path.abspath(dest)
    try:
        dest_identity = _identity(os.stat(dest))
    except OSError:
        dest_identity = None   # not made yet: nothing of it to walk
    jobs = []
    for folder, subfolders, names in os.walk(source):
        # DEST inside SRC is not read back; SRC itself is read whole, also when it is DEST or
        # lies inside it (the outputs there are of the other direction's extensions).
        subfolders[:] = sorted(sub for sub in subfolders
                               if not _is_same_folder(os.path.join(folder, sub), dest_identity))
        for name in sorted(names):
            stem, extension = os.path.splitext(name)
            if extension.lower() not in extensions or name.startswith("."):
                continue
            relative = os.path.relpath(os.path.join(folder, name), source)
            target = os.path.join(dest, os.path.dirname(relative), stem)
            jobs.append((os.path.join(folder, name), target, relative))
    return jobs


def _identity(info):
    return info.st_dev, info.st_ino


def _is_same_folder(path, identity):
    if identity is None:
        return False
    try:
        return _identity(os.stat(path)) == identity
    except OSError:
        return False


def check_folders(source, dest):
    """Raises OSError unless SRC is a folder and DEST is a folder or can be made one."""
    if not os.path.exists(source):
        raise FileNotFoundError(errno.ENOENT, "SRC does not exist", source)
    if not os.path.isdir(source):
        raise NotADirectoryError(errno.ENOTDIR, "SRC is not a folder", source)
    if os.path.exists(dest) and not os.path.isdir(dest):
        raise NotADirectoryError(errno.ENOTDIR, "DEST is not a folder", dest)


def claim_outputs(jobs, decode=False, to=None):
    """The jobs that may run, and a failure record for each job whose output another job of
    the batch writes: the first in the tree's order keeps it, as jbig gives an output to the
    first input that names it."""
    def extension_of(job):
        if not decode:
            return ".jbg"
        if to is not None and to != "pnm":
            return "." + to
        try:
            return "." + _files.natural_format(_api.info(job[0]))
        except (OSError, ValueError, MemoryError):
            return None   # the job fails on its worker, and writes nothing

    stems = {}
    for job in jobs:
        stems.setdefault(job[1], []).append(job)
    owners = {}
    kept, refused = [], []
    for job in jobs:
        # Only a stem that two inputs share can be claimed twice; the others cost no look.
        extension = extension_of(job) if len(stems[job[1]]) > 1 else None
        if extension is None:
            kept.append(job)
            continue
        target = job[1] + extension
        owner = owners.setdefault(target, job)
        if owner is job:
            kept.append(job)
            continue
        output = os.path.splitext(job[2])[0] + extension
        refused.append({"file": job[2], "output": output, "status": "failed", "bytes_in": None, "bytes_out": None,
                        "seconds": 0.0, "error": "%s is already written by another input of this batch: %s"
                        % (output, owner[2])})
    return kept, refused


def _is_current(target, source_stat):
    try:
        return os.stat(target).st_mtime_ns > source_stat.st_mtime_ns
    except FileNotFoundError:
        return False


def _write_atomically(target, data, source_stat, run_id):
    directory = os.path.dirname(target)
    os.makedirs(directory, exist_ok=True)
    tail = _TEMPORARY_MARK + run_id + "-" + uuid.uuid4().hex[:8]
    partial = os.path.join(directory, "." + _api.fit_name(directory, os.path.basename(target), 1 + len(tail)) + tail)
    try:
        with open(partial, "wb") as file:
            file.write(data)
        # Newer than the source even on a file system of coarse times, so the next run skips it.
        now = time.time_ns()
        os.utime(partial, ns=(now, max(now, source_stat.st_mtime_ns + 1)))
        os.replace(partial, target)
    except BaseException:
        try:
            os.unlink(partial)
        except FileNotFoundError:
            pass
        raise


def convert_one(job, decode=False, to=None, layers=0, run_id="run"):
    """Converts one file (on a worker); never raises: the record says what happened."""
    source, target_stem, relative = job
    started = time.perf_counter()
    record = {"file": relative, "output": None, "status": "failed", "bytes_in": None, "bytes_out": None,
              "seconds": None, "error": None}
    try:
        source_stat = os.stat(source)
        record["bytes_in"] = source_stat.st_size
        if decode:
            if to is None or to == "pnm":
                extension = "." + _files.natural_format(_api.info(source))
            else:
                extension = "." + to
        else:
            extension = ".jbg"
        target = target_stem + extension
        record["output"] = os.path.splitext(relative)[0] + extension
        if _is_current(target, source_stat):
            record["status"] = "skipped"
            record["bytes_out"] = os.stat(target).st_size
        else:
            if decode:
                data, _ = _files.decode_to(source, to or extension[1:])
            else:
                array, settings = _files.read_image(source)
                data = _api.encode(array, layers=layers, **settings)
            _write_atomically(target, data, source_stat, run_id)
            record["status"] = "converted"
            record["bytes_out"] = len(data)
    except (OSError, ValueError, MemoryError) as error:
        record["error"] = str(error)
    record["seconds"] = round(time.perf_counter() - started, 6)
    return record


def _remove_partials(dest, run_id):
    """The temporary files of this run that a worker which died left behind."""
    mark = _TEMPORARY_MARK + run_id + "-"
    for folder, _, names in os.walk(dest):
        for name in names:
            if mark in name:
                try:
                    os.unlink(os.path.join(folder, name))
                except FileNotFoundError:
                    pass


def run(source, dest, client, decode=False, to=None, layers=0, log=None, progress=None, on_record=None,
        in_flight=None):
    """Converts the tree SRC into DEST on the Dask client's cluster; returns the counts of
    converted, skipped and failed files and the seconds taken.

    log: the JSON-lines log's path (default DEST/jbgfilter-batch.jsonl), appended to.
    progress: called with each line of progress text (None: quiet).
    on_record: called with (record, count of records so far) as each file is logged.
    in_flight: how many files are handed to the cluster ahead of the results (default four a
    worker), so that a tree of a million files does not become a million tasks at once.
    """
    from distributed import as_completed

    if to is not None and to not in _files.FORMATS:
        raise ValueError("--to wants one of %s" % ", ".join(_files.FORMATS))
    if to is not None and not decode:
        raise ValueError("--to goes with --decode")
    check_folders(source, dest)
    started = time.perf_counter()
    run_id = uuid.uuid4().hex[:12]
    jobs = plan(source, dest, decode)
    runnable, refused = claim_outputs(jobs, decode, to)
    os.makedirs(dest, exist_ok=True)
    log = log or os.path.join(dest, LOG_NAME)
    workers = max(1, len(client.scheduler_info().get("workers", {})))
    in_flight = in_flight or 4 * workers
    counts = {"converted": 0, "skipped": 0, "failed": 0}
    pending = iter(runnable)
    tasks = as_completed()

    def submit_next():
        job = next(pending, None)
        if job is not None:
            future = client.submit(convert_one, job, decode, to, layers, run_id, pure=False)
            future.job = job
            tasks.add(future)

    for _ in range(min(in_flight, len(runnable))):
        submit_next()
    done = 0
    with open(log, "a", encoding="utf-8") as log_file:
        def finish(record):
            nonlocal done
            done += 1
            counts[record["status"]] += 1
            log_file.write(json.dumps(record, sort_keys=True) + "\n")
            log_file.flush()
            if progress is not None:
                detail = record["error"] if record["error"] else "%s bytes" % record["bytes_out"]
                progress("[%d/%d] %s: %s (%s)" % (done, len(jobs), record["file"], record["status"], detail))
            if on_record is not None:
                on_record(record, done)

        for record in refused:
            finish(record)
        for future in tasks:
            try:
                record = future.result()
            except Exception as error:   # the cluster gave the file up (every worker that took it died)
                record = {"file": future.job[2], "output": None, "status": "failed", "bytes_in": None,
                          "bytes_out": None, "seconds": None, "error": "%s: %s" % (type(error).__name__, error)}
            future.release()
            finish(record)
            submit_next()
    _remove_partials(dest, run_id)
    counts["seconds"] = round(time.perf_counter() - started, 3)
    counts["files"] = len(jobs)
    return counts


def main(argv=None):
    parser = argparse.ArgumentParser(
        prog="python3 -m jbgfilter.batch",
        description="Convert a folder tree of PBM, PGM, PPM, PAM and PNG files to JBIG (or back with --decode) "
                    "on a Dask cluster, keeping the tree's shape. Resumable: a target newer than its source is "
                    "skipped.")
    parser.add_argument("source", metavar="SRC", help="the folder tree to read")
    parser.add_argument("dest", metavar="DEST", help="the folder tree to write")
    parser.add_argument("--decode", action="store_true", help="JBIG files to image files")
    parser.add_argument("--to", choices=_files.FORMATS, metavar="FORMAT",
                        help="with --decode: pbm, pgm, ppm, pnm, pam or png (default: the netpbm type that fits)")
    parser.add_argument("--layers", type=int, default=0, metavar="N", help="resolution layers to store")
    where = parser.add_mutually_exclusive_group()
    where.add_argument("--workers", type=int, metavar="N",
                       help="start a local cluster of N worker processes (default: one a processor)")
    where.add_argument("--scheduler", metavar="ADDRESS", help="use the running cluster whose scheduler is ADDRESS")
    parser.add_argument("--log", metavar="FILE", help="the JSON-lines log (default: DEST/%s)" % LOG_NAME)
    parser.add_argument("-q", "--quiet", action="store_true",
                        help="no progress lines: only each failed file, with its reason, and the summary")
    options = parser.parse_args(argv)
    if options.to is not None and not options.decode:
        parser.error("--to goes with --decode")
    if options.workers is not None and options.workers < 1:
        parser.error("--workers wants 1 or more")
    try:
        check_folders(options.source, options.dest)
    except OSError as error:
        parser.error("%s: %s" % (error.filename, error.strerror))

    # The cluster's INFO lines are not this command's to print: warnings and errors still show.
    # The environment reaches the worker processes, which set their logging up as they start.
    # A level the user set in the environment is kept.
    chosen = "DASK_LOGGING__DISTRIBUTED" in os.environ
    os.environ.setdefault("DASK_LOGGING__DISTRIBUTED", "warning")
    from distributed import Client, LocalCluster

    if not chosen:
        logging.getLogger("distributed").setLevel(logging.WARNING)

    cluster = None
    if options.scheduler:
        client = Client(options.scheduler)
    else:
        # The scheduler always serves HTTP; without an address of its own it tries port 8787 and
        # warns when another cluster on the machine holds it, so it takes any free loopback port.
        cluster = LocalCluster(n_workers=options.workers or os.cpu_count() or 1, threads_per_worker=1,
                               processes=True, host="127.0.0.1", dashboard_address=LOOPBACK_ANY_PORT)
        client = Client(cluster)
    progress = None if options.quiet else (lambda line: print(line, file=sys.stderr, flush=True))

    def name_failure(record, _):
        # Quiet drops the progress, not the reasons: each failed file is still named.
        if record["status"] == "failed":
            print("%s: %s" % (record["file"], record["error"]), file=sys.stderr, flush=True)

    try:
        counts = run(options.source, options.dest, client, decode=options.decode, to=options.to,
                     layers=options.layers, log=options.log, progress=progress,
                     on_record=name_failure if options.quiet else None)
    except OSError as error:   # DEST or the log cannot be made: no file was begun
        print("%s: %s" % (parser.prog, error), file=sys.stderr)
        return 1
    finally:
        client.close()
        if cluster is not None:
            cluster.close()
    print("%(files)d files: %(converted)d converted, %(skipped)d skipped, %(failed)d failed in %(seconds)s s"
          % counts)
    return 1 if counts["failed"] else 0


if __name__ == "__main__":
    sys.exit(main())
