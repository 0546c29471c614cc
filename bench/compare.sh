#!/usr/bin/env bash
# Side-by-side benchmark of jbig against Group 4 (tiffcp, run as a separate program; PBM pages only)
# and against optimised PNG (pnmtopng then optipng -o2, decoded by pngtopnm) over the PBM, PGM and
# PPM images of a folder: bytes, whole-process speed and peak memory per image and per kind, and
# instructions per pixel by callgrind. Installs what is missing, builds the Release tool when it
# is not built yet. Of netpbm only the PNG converters are used.  Usage: bench/compare.sh DIR [--runs N] [--jbig PATH] [--no-callgrind]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
[ $# -ge 1 ] || { echo "usage: bench/compare.sh DIR [--runs N] [--jbig PATH] [--no-callgrind]" >&2; exit 2; }
need=()
for package in libtiff-tools netpbm optipng valgrind python3 time; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || need+=("$package")
done
if [ ${#need[@]} -ne 0 ]; then
    echo "installing: ${need[*]}" >&2
    sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${need[@]}" >/dev/null
fi
if [[ " $* " != *" --jbig "* ]] && [ ! -x "$root/build-release/jbig" ]; then
    bash "$root/scripts/install-deps.sh"
    cmake --preset release -S "$root" >/dev/null
    cmake --build "$root/build-release" -j "$(nproc)" --target jbig jbgfilter >/dev/null
fi
exec python3 "$root/bench/compare.py" "$@"
