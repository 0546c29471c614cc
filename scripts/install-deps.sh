#!/usr/bin/env bash
# Installs what a fresh machine lacks for building, testing, fuzzing and running the project
# (python3: scripts/run-sample.sh compares the pixels with it; lintian: the package test checks the
# Debian package with it; python3-dev and pybind11-dev build the Python package, numpy, Pillow,
# pytest and Dask run it and its tests; zlib codes Deflate strips of TIFF pages, whose tests
# compare against the TIFF programs and netpbm's tifftopnm, run as separate programs).
# libclang-rt-dev holds the sanitizer and libFuzzer runtimes that clang links; it is only
# recommended by clang, so a machine set up without recommendations lacks it.
set -euo pipefail
need=()
for package in cmake ninja-build g++ clang libclang-rt-dev libgtest-dev libbenchmark-dev libpng-dev libcli11-dev nlohmann-json3-dev pkg-config python3 lintian \
    python3-dev pybind11-dev python3-numpy python3-pil python3-pytest python3-dask python3-distributed \
    zlib1g-dev libtiff-tools netpbm; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || need+=("$package")
done
if [ ${#need[@]} -ne 0 ]; then
    echo "installing: ${need[*]}"
    sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${need[@]}"
fi
