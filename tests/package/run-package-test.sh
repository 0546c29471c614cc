#!/usr/bin/env bash
# Installs a build tree into a temporary prefix, then builds the tiny host against it twice
# (CMake package, pkg-config) and runs it and the installed jbig tool.
# Usage: run-package-test.sh BUILD_DIR SOURCE_DIR [extra compiler flags]
set -euo pipefail
build="$1"
here="$2"
flags="${3:-}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
prefix="$work/prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null

cmake -S "$here" -B "$work/host" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_CXX_FLAGS="$flags" >/dev/null
cmake --build "$work/host" >/dev/null
"$work/host/host"

libdir="$(dirname "$(find "$prefix" -name jbgfilter.pc)")"
export PKG_CONFIG_PATH="$libdir"
c++ -std=c++17 $flags $(pkg-config --cflags jbgfilter) "$here/host.cpp" -o "$work/host-pc" \
    $(pkg-config --libs jbgfilter) -Wl,-rpath,"$(pkg-config --variable=libdir jbgfilter)"
"$work/host-pc" "$(pkg-config --variable=filtermodule jbgfilter)"

# The installed tool finds the installed module on its own.
printf 'P1\n9 9\n' > "$work/page.pbm"
for i in $(seq 81); do printf '%d ' $((i % 3 == 0)); done >> "$work/page.pbm"
env -u JBIG_FILTER_MODULE "$prefix/bin/jbig" encode "$work/page.pbm" "$work/page.jbg"
env -u JBIG_FILTER_MODULE "$prefix/bin/jbig" info "$work/page.jbg" | grep -q '^width: 9$'
echo "package test passed"
