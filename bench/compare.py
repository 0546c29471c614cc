#!/usr/bin/env python3
"""Side-by-side benchmark of the jbig tool against Group 4 (tiffcp of the TIFF tools).

For every PBM of a folder: encode and decode with jbig, and compress to Group 4 and back with
tiffcp from an uncompressed one-strip TIFF of the same page, each as a separate process; the
median of several runs of each, interleaved so that a busy moment hurts both sides alike. Prints
a table per image and per kind (bytes and speed of jbig relative to Group 4, peak memory), and
the instructions per pixel of one jbig decode and one encode counted by callgrind.

Speed ratios are Group 4's time over jbig's: 0.5 means jbig takes twice as long.
"""
import argparse
import os
import shutil
import statistics
import struct
import subprocess
import sys
import tempfile
import time


def read_pbm_header(path):
    """(width, height, raster offset) of a binary PBM, or None for anything else."""
    with open(path, "rb") as f:
        data = f.read(4096)
    if data[:2] != b"P4":
        return None
    fields, i = [], 2
    while len(fields) < 2:
        while i < len(data) and data[i : i + 1].isspace():
            i += 1
        if data[i : i + 1] == b"#":
            while i < len(data) and data[i : i + 1] not in (b"\n", b"\r"):
                i += 1
            continue
        j = i
        while j < len(data) and not data[j : j + 1].isspace():
            j += 1
        fields.append(int(data[i:j]))
        i = j
    return fields[0], fields[1], i + 1


def write_uncompressed_tiff(pbm, tiff):
    """A one-strip, uncompressed, WhiteIsZero TIFF holding the PBM's raster as it stands: PBM
    rows are packed most significant bit first with 1 = black, which is exactly that layout."""
    width, height, offset = read_pbm_header(pbm)
    with open(pbm, "rb") as f:
        f.seek(offset)
        raster = f.read()
    row_bytes = (width + 7) // 8
    raster = raster[: row_bytes * height]
    entries = [
        (256, 4, width),          # ImageWidth
        (257, 4, height),         # ImageLength
        (258, 3, 1),              # BitsPerSample
        (259, 3, 1),              # Compression: none
        (262, 3, 0),              # Photometric: WhiteIsZero
        (273, 4, 0),              # StripOffsets, patched below
        (277, 3, 1),              # SamplesPerPixel
        (278, 4, height),         # RowsPerStrip: one strip
        (279, 4, len(raster)),    # StripByteCounts
        (284, 3, 1),              # PlanarConfiguration: contiguous
    ]
    ifd_offset = 8
    ifd_size = 2 + 12 * len(entries) + 4
    data_offset = ifd_offset + ifd_size
    out = bytearray(b"II*\x00" + struct.pack("<I", ifd_offset))
    out += struct.pack("<H", len(entries))
    for tag, kind, value in entries:
        if tag == 273:
            value = data_offset
        if kind == 3:
            out += struct.pack("<HHIHH", tag, kind, 1, value, 0)
        else:
            out += struct.pack("<HHII", tag, kind, 1, value)
    out += struct.pack("<I", 0)
    out += raster
    with open(tiff, "wb") as f:
        f.write(out)


def run_once(command):
    """(seconds, peak resident kilobytes) of one whole process; fails loudly. GNU time measures
    the peak: a process forked from this script would carry the interpreter's pages in it."""
    with tempfile.NamedTemporaryFile(mode="r", suffix=".time") as report:
        start = time.perf_counter()
        result = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", report.name] + command,
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        elapsed = time.perf_counter() - start
        if result.returncode != 0:
            sys.exit(f"compare: {' '.join(command)} failed ({result.returncode}): "
                     f"{result.stderr.decode(errors='replace').strip()}")
        peak = int(report.read().split()[-1])
    return elapsed, peak


def pbm_raster(path):
    width, height, offset = read_pbm_header(path)
    with open(path, "rb") as f:
        f.seek(offset)
        return f.read((width + 7) // 8 * height)


def kind_of(name, manifest):
    if name in manifest:
        return manifest[name]
    return name.split("_", 1)[0]


def read_manifest(folder):
    kinds = {}
    path = os.path.join(folder, "manifest.tsv")
    if os.path.exists(path):
        with open(path) as f:
            header = f.readline().rstrip("\n").split("\t")
            if "file" in header and "kind" in header:
                file_col, kind_col = header.index("file"), header.index("kind")
                for line in f:
                    cells = line.rstrip("\n").split("\t")
                    if len(cells) > max(file_col, kind_col):
                        kinds[cells[file_col]] = cells[kind_col]
    return kinds


def callgrind_instructions(command):
    """Instructions of the whole process as callgrind counts them."""
    with tempfile.TemporaryDirectory() as scratch:
        out = os.path.join(scratch, "callgrind.out")
        subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=" + out] + command,
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        with open(out) as f:
            for line in f:
                if line.startswith("totals:") or line.startswith("summary:"):
                    return int(line.split()[1])
    raise RuntimeError("callgrind wrote no totals")


def ratio(a, b):
    return a / b if b else float("nan")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("folder", help="folder of PBM images (a manifest.tsv with a kind column is used when present)")
    parser.add_argument("--jbig", default=None, help="the jbig tool (default: build-release/jbig, then build/jbig)")
    parser.add_argument("--runs", type=int, default=5, help="runs of each command; the median counts (default 5)")
    parser.add_argument("--callgrind-page", default=None,
                        help="PBM whose decode and encode callgrind counts (default: the first 300-dpi page)")
    parser.add_argument("--no-callgrind", action="store_true", help="skip the instruction counts")
    args = parser.parse_args()

    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    jbig = args.jbig
    if jbig is None:
        for candidate in ("build-release/jbig", "build/jbig"):
            if os.path.exists(os.path.join(root, candidate)):
                jbig = os.path.join(root, candidate)
                break
    if jbig is None or not os.path.exists(jbig):
        sys.exit("compare: no jbig tool found; build it (cmake --preset release && cmake --build --preset release) "
                 "or pass --jbig")
    tiffcp = shutil.which("tiffcp")
    if tiffcp is None:
        sys.exit("compare: tiffcp not found (Debian package libtiff-tools)")

    manifest = read_manifest(args.folder)
    pages = sorted(name for name in os.listdir(args.folder)
                   if name.endswith(".pbm") and read_pbm_header(os.path.join(args.folder, name)))
    if not pages:
        sys.exit(f"compare: no binary PBM in {args.folder}")

    rows = []
    with tempfile.TemporaryDirectory(prefix="jbig-compare-") as scratch:
        for name in pages:
            pbm = os.path.join(args.folder, name)
            width, height, _ = read_pbm_header(pbm)
            stem = os.path.join(scratch, os.path.splitext(name)[0])
            tif, g4, back_tif = stem + ".tif", stem + ".g4.tif", stem + ".back.tif"
            jbg, back_pbm = stem + ".jbg", stem + ".back.pbm"
            write_uncompressed_tiff(pbm, tif)
            # Each command with the file it writes, removed before every run so that each run
            # writes a new file.
            commands = {
                "jbig encode": ([jbig, "encode", pbm, jbg], jbg),
                "jbig decode": ([jbig, "decode", jbg, back_pbm], back_pbm),
                "g4 encode": ([tiffcp, "-c", "g4", tif, g4], g4),
                "g4 decode": ([tiffcp, "-c", "none", g4, back_tif], back_tif),
            }
            times = {key: [] for key in commands}
            peaks = {key: 0 for key in commands}
            for _ in range(args.runs):
                for key, (command, output) in commands.items():
                    if os.path.exists(output):
                        os.remove(output)
                    seconds, peak = run_once(command)
                    times[key].append(seconds)
                    peaks[key] = max(peaks[key], peak)
            if pbm_raster(back_pbm) != pbm_raster(pbm):
                print(f"compare: warning: {name}: the jbig round trip differs from the input", file=sys.stderr)
            rows.append({
                "name": name, "kind": kind_of(name, manifest), "pixels": width * height,
                "jbig bytes": os.path.getsize(jbg), "g4 bytes": os.path.getsize(g4),
                **{key: statistics.median(values) for key, values in times.items()},
                **{key + " peak": peaks[key] for key in commands},
            })

        print(f"jbig: {jbig}\nruns per command: {args.runs} (median)\n")
        print("| image | kind | jbig bytes | G4 bytes | bytes ratio | encode speed | decode speed | "
              "jbig enc / dec peak | G4 enc / dec peak |")
        print("|---|---|---:|---:|---:|---:|---:|---:|---:|")
        for r in rows:
            print(f"| {r['name']} | {r['kind']} | {r['jbig bytes']} | {r['g4 bytes']} | "
                  f"{ratio(r['jbig bytes'], r['g4 bytes']):.2f} | "
                  f"{ratio(r['g4 encode'], r['jbig encode']):.2f}x | {ratio(r['g4 decode'], r['jbig decode']):.2f}x | "
                  f"{r['jbig encode peak'] / 1024:.1f} / {r['jbig decode peak'] / 1024:.1f} MiB | "
                  f"{r['g4 encode peak'] / 1024:.1f} / {r['g4 decode peak'] / 1024:.1f} MiB |")

        print("\n| kind | images | bytes ratio | encode speed | decode speed |")
        print("|---|---:|---:|---:|---:|")
        kinds = sorted({r["kind"] for r in rows})
        for kind in kinds + ["all"]:
            group = [r for r in rows if kind == "all" or r["kind"] == kind]
            total = lambda key: sum(r[key] for r in group)
            print(f"| {kind} | {len(group)} | {ratio(total('jbig bytes'), total('g4 bytes')):.2f} | "
                  f"{ratio(total('g4 encode'), total('jbig encode')):.2f}x | "
                  f"{ratio(total('g4 decode'), total('jbig decode')):.2f}x |")

        if not args.no_callgrind:
            if shutil.which("valgrind") is None:
                sys.exit("compare: valgrind not found (Debian package valgrind)")
            page = args.callgrind_page
            if page is None:
                chosen = [r for r in rows if "300dpi" in r["name"]] or rows
                page = os.path.join(args.folder, chosen[0]["name"])
            width, height, _ = read_pbm_header(page)
            jbg, back = os.path.join(scratch, "callgrind.jbg"), os.path.join(scratch, "callgrind.pbm")
            encode = callgrind_instructions([jbig, "encode", page, jbg])
            decode = callgrind_instructions([jbig, "decode", jbg, back])
            pixels = width * height
            print(f"\ninstructions per pixel (callgrind, whole jbig process, {os.path.basename(page)}, "
                  f"{width}x{height}): decode {decode / pixels:.1f}, encode {encode / pixels:.1f}")


if __name__ == "__main__":
    main()
