#!/usr/bin/env python3
"""Side-by-side benchmark of the jbig tool against Group 4 (tiffcp of the TIFF tools) and PNG.

For every binary PBM, PGM and PPM of a folder: encode and decode with jbig; make an optimised PNG
of the same file (pnmtopng, then optipng -o2) and decode it (pngtopnm); and, for the PBM pages
only, compress to Group 4 and back with tiffcp from an uncompressed one-strip TIFF of the page.
Each is a separate process, timed whole; the median of several runs of each, interleaved so that
a busy moment hurts every side alike. Prints a table per image and per kind (bytes and speed of
jbig relative to Group 4 and to PNG, peak memory), and the instructions per pixel of one jbig
decode and one encode counted by callgrind.

Bytes ratios are jbig's bytes over the other's: 0.5 means half the size. Speed ratios are the
other's time over jbig's: 0.5 means jbig takes twice as long.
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


def read_pnm_header(path):
    """(magic, width, height, maxval, raster offset) of a binary PBM, PGM or PPM, or None for
    anything else. A PBM's maxval is 1."""
    with open(path, "rb") as f:
        data = f.read(4096)
    magic = data[:2]
    if magic not in (b"P4", b"P5", b"P6"):
        return None
    count = 2 if magic == b"P4" else 3
    fields, i = [], 2
    while len(fields) < count:
        if i >= len(data):
            return None
        while i < len(data) and data[i : i + 1].isspace():
            i += 1
        if data[i : i + 1] == b"#":
            while i < len(data) and data[i : i + 1] not in (b"\n", b"\r"):
                i += 1
            continue
        j = i
        while j < len(data) and not data[j : j + 1].isspace():
            j += 1
        try:
            fields.append(int(data[i:j]))
        except ValueError:
            return None
        i = j
    maxval = fields[2] if count == 3 else 1
    return magic.decode(), fields[0], fields[1], maxval, i + 1


def read_pbm_header(path):
    """(width, height, raster offset) of a binary PBM, or None for anything else."""
    header = read_pnm_header(path)
    if header is None or header[0] != "P4":
        return None
    return header[1], header[2], header[4]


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


def run_once(command, stdout_path=None):
    """(seconds, peak resident kilobytes) of one whole process; fails loudly. GNU time measures
    the peak: a process forked from this script would carry the interpreter's pages in it. The
    converters that write to standard output get it sent to stdout_path."""
    with tempfile.NamedTemporaryFile(mode="r", suffix=".time") as report:
        sink = open(stdout_path, "wb") if stdout_path else subprocess.DEVNULL
        try:
            start = time.perf_counter()
            result = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", report.name] + command,
                                    stdout=sink, stderr=subprocess.PIPE)
            elapsed = time.perf_counter() - start
        finally:
            if stdout_path:
                sink.close()
        if result.returncode != 0:
            sys.exit(f"compare: {' '.join(command)} failed ({result.returncode}): "
                     f"{result.stderr.decode(errors='replace').strip()}")
        peak = int(report.read().split()[-1])
    return elapsed, peak


def pnm_raster(path):
    """The header's numbers and the raster of a binary PBM, PGM or PPM: what a round trip keeps."""
    header = read_pnm_header(path)
    if header is None:
        return None
    magic, width, height, maxval, offset = header
    if magic == "P4":
        size = (width + 7) // 8 * height
    else:
        size = width * height * (3 if magic == "P6" else 1) * (2 if maxval > 255 else 1)
    with open(path, "rb") as f:
        f.seek(offset)
        return (magic, width, height, maxval), f.read(size)


# Readable names for the kinds the corpus's file names start with.
KIND_NAMES = {"text": "text", "lineart": "line art", "dither": "dithered", "grey": "grey photo",
              "colour": "colour photo", "odd": "odd size"}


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


def cell(value, suffix=""):
    return "—" if value is None else f"{value:.2f}{suffix}"


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("folder", help="folder of PBM, PGM and PPM images (a manifest.tsv with a kind column is used when present)")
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

    for tool, package in (("pnmtopng", "netpbm"), ("pngtopnm", "netpbm"), ("optipng", "optipng")):
        if shutil.which(tool) is None:
            sys.exit(f"compare: {tool} not found (Debian package {package})")

    manifest = read_manifest(args.folder)
    images = sorted(name for name in os.listdir(args.folder)
                    if os.path.splitext(name)[1] in (".pbm", ".pgm", ".ppm")
                    and read_pnm_header(os.path.join(args.folder, name)))
    if not images:
        sys.exit(f"compare: no binary PBM, PGM or PPM in {args.folder}")

    rows = []
    with tempfile.TemporaryDirectory(prefix="jbig-compare-") as scratch:
        for name in images:
            source = os.path.join(args.folder, name)
            magic, width, height, _, _ = read_pnm_header(source)
            extension = os.path.splitext(name)[1]
            stem = os.path.join(scratch, os.path.splitext(name)[0])
            jbg, back = stem + ".jbg", stem + ".back" + extension
            raw_png, png, png_back = stem + ".raw.png", stem + ".png", stem + ".png-back" + extension
            # Each step with the files it writes, removed before every run so that each run writes
            # a new file. A measure made of several steps (PNG: pnmtopng, then optipng) adds up
            # their times and keeps the highest peak.
            measures = {
                "jbig encode": [([jbig, "encode", source, jbg], None, jbg)],
                "jbig decode": [([jbig, "decode", jbg, back], None, back)],
                "png encode": [(["pnmtopng", source], raw_png, raw_png),
                               (["optipng", "-quiet", "-o2", "-out", png, raw_png], None, png)],
                "png decode": [(["pngtopnm", png], png_back, png_back)],
            }
            if magic == "P4":
                tif, g4, back_tif = stem + ".tif", stem + ".g4.tif", stem + ".back.tif"
                write_uncompressed_tiff(source, tif)
                measures["g4 encode"] = [([tiffcp, "-c", "g4", tif, g4], None, g4)]
                measures["g4 decode"] = [([tiffcp, "-c", "none", g4, back_tif], None, back_tif)]
            times = {key: [] for key in measures}
            peaks = {key: 0 for key in measures}
            for _ in range(args.runs):
                for key, steps in measures.items():
                    seconds = 0.0
                    for command, stdout_path, output in steps:
                        if os.path.exists(output):
                            os.remove(output)
                        step_seconds, peak = run_once(command, stdout_path)
                        seconds += step_seconds
                        peaks[key] = max(peaks[key], peak)
                    times[key].append(seconds)
            original = pnm_raster(source)
            if pnm_raster(back) != original:
                print(f"compare: warning: {name}: the jbig round trip differs from the input", file=sys.stderr)
            if pnm_raster(png_back) != original:
                print(f"compare: warning: {name}: the PNG round trip differs from the input", file=sys.stderr)
            row = {
                "name": name, "kind": kind_of(name, manifest), "pixels": width * height,
                "jbig bytes": os.path.getsize(jbg), "png bytes": os.path.getsize(png),
                "g4 bytes": os.path.getsize(g4) if magic == "P4" else None,
                **{key: statistics.median(values) for key, values in times.items()},
                **{key + " peak": peaks[key] for key in measures},
            }
            rows.append(row)

        def against(group, other, what):
            """jbig's bytes over the other's, or the other's time over jbig's, summed over the
            images of the group that the other side measured; None when it measured none."""
            group = [r for r in group if r.get(f"{other} bytes") is not None]
            if not group:
                return None
            total = lambda key: sum(r[key] for r in group)
            if what == "bytes":
                return ratio(total("jbig bytes"), total(f"{other} bytes"))
            return ratio(total(f"{other} {what}"), total(f"jbig {what}"))

        def peak_pair(r, side):
            if f"{side} encode peak" not in r:
                return "—"
            return f"{r[side + ' encode peak'] / 1024:.1f} / {r[side + ' decode peak'] / 1024:.1f} MiB"

        print(f"jbig: {jbig}\nruns per command: {args.runs} (median)\n")
        print("| image | kind | jbig bytes | G4 bytes | PNG bytes | bytes vs G4 | bytes vs PNG | "
              "encode speed vs G4 | decode speed vs G4 | encode speed vs PNG | decode speed vs PNG | "
              "jbig enc / dec peak | G4 enc / dec peak | PNG enc / dec peak |")
        print("|---|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|")
        for r in rows:
            print(f"| {r['name']} | {KIND_NAMES.get(r['kind'], r['kind'])} | {r['jbig bytes']} | "
                  f"{'—' if r['g4 bytes'] is None else r['g4 bytes']} | {r['png bytes']} | "
                  f"{cell(against([r], 'g4', 'bytes'))} | {cell(against([r], 'png', 'bytes'))} | "
                  f"{cell(against([r], 'g4', 'encode'), 'x')} | {cell(against([r], 'g4', 'decode'), 'x')} | "
                  f"{cell(against([r], 'png', 'encode'), 'x')} | {cell(against([r], 'png', 'decode'), 'x')} | "
                  f"{peak_pair(r, 'jbig')} | {peak_pair(r, 'g4')} | {peak_pair(r, 'png')} |")

        print("\n| kind | images | bytes vs G4 | bytes vs PNG | encode speed vs G4 | decode speed vs G4 | "
              "encode speed vs PNG | decode speed vs PNG |")
        print("|---|---:|---:|---:|---:|---:|---:|---:|")
        order = list(KIND_NAMES)
        kinds = sorted({r["kind"] for r in rows}, key=lambda k: (order.index(k) if k in order else len(order), k))
        for kind in kinds + ["all"]:
            group = [r for r in rows if kind == "all" or r["kind"] == kind]
            print(f"| {KIND_NAMES.get(kind, kind)} | {len(group)} | "
                  f"{cell(against(group, 'g4', 'bytes'))} | {cell(against(group, 'png', 'bytes'))} | "
                  f"{cell(against(group, 'g4', 'encode'), 'x')} | {cell(against(group, 'g4', 'decode'), 'x')} | "
                  f"{cell(against(group, 'png', 'encode'), 'x')} | {cell(against(group, 'png', 'decode'), 'x')} |")

        if not args.no_callgrind:
            if shutil.which("valgrind") is None:
                sys.exit("compare: valgrind not found (Debian package valgrind)")
            page = args.callgrind_page
            if page is None:
                pages = [r for r in rows if r["name"].endswith(".pbm")] or rows
                chosen = [r for r in pages if "300dpi" in r["name"]] or pages
                page = os.path.join(args.folder, chosen[0]["name"])
            _, width, height, _, _ = read_pnm_header(page)
            jbg, back = os.path.join(scratch, "callgrind.jbg"), os.path.join(scratch, "callgrind.pbm")
            encode = callgrind_instructions([jbig, "encode", page, jbg])
            decode = callgrind_instructions([jbig, "decode", jbg, back])
            pixels = width * height
            print(f"\ninstructions per pixel (callgrind, whole jbig process, {os.path.basename(page)}, "
                  f"{width}x{height}): decode {decode / pixels:.1f}, encode {encode / pixels:.1f}")


if __name__ == "__main__":
    main()
