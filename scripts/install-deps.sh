#!/usr/bin/env bash
# Installs what a fresh machine lacks for the project.
#   install-deps.sh --build   what building the jbig tool and the Python package needs, and what
#                             scripts/run-sample.sh, `cmake --install` and `cpack -G DEB` run
#                             (python3 compares the sample's pixels; numpy runs the package)
#   install-deps.sh           that and the test, fuzz and lint set (scripts/test.sh): clang with
#                             libclang-rt-dev (its sanitizer and libFuzzer runtimes, only
#                             recommended by clang, so a machine set up without recommendations
#                             lacks it), GoogleTest, Google Benchmark, nlohmann-json, lintian (the
#                             package test checks the Debian package with it), Pillow, pytest and Dask,
#                             and the TIFF programs and netpbm, which the TIFF tests run as separate
#                             programs to compare against (zlib, in the build set, codes Deflate strips)
set -euo pipefail
build=(cmake ninja-build g++ pkg-config libpng-dev zlib1g-dev libcli11-dev python3 python3-dev pybind11-dev python3-numpy)
rest=(clang clang-format libclang-rt-dev libgtest-dev libbenchmark-dev nlohmann-json3-dev lintian
    python3-pil python3-pytest python3-dask python3-distributed libtiff-tools netpbm)
case "${1:-}" in
--build) wanted=("${build[@]}") ;;
"") wanted=("${build[@]}" "${rest[@]}") ;;
*) echo "usage: install-deps.sh [--build]" >&2; exit 2 ;;
esac
need=()
for package in "${wanted[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || need+=("$package")
done
if [ ${#need[@]} -ne 0 ]; then
    echo "installing: ${need[*]}"
    sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${need[@]}"
fi
