#!/usr/bin/env bash
# Installs a build tree into a temporary prefix, then builds the tiny host and the two C examples
# against it twice (CMake package, pkg-config), runs them (the examples on a small page, which
# must come back exact through three layers) and the installed jbig tool.
# Usage: run-package-test.sh BUILD_DIR SOURCE_DIR EXAMPLES_DIR [extra compiler flags]
set -euo pipefail
build="$1"
here="$2"
examples="$3"
flags="${4:-}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
prefix="$work/prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null

# The test-only kernel calls stay out of the installed tree.
test ! -e "$prefix/include/jbgfilter/KernelTesting.h"
bash "$here/check-kernel-exports.sh" "$(find "$prefix" -name libjbgkernel.so.1)" "$prefix/include"

cmake -S "$here" -B "$work/host" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_CXX_FLAGS="$flags" >/dev/null
cmake --build "$work/host" >/dev/null
"$work/host/host"

libdir="$(dirname "$(find "$prefix" -name jbgfilter.pc)")"
export PKG_CONFIG_PATH="$libdir"
c++ -std=c++17 $flags $(pkg-config --cflags jbgfilter) "$here/host.cpp" -o "$work/host-pc" \
    $(pkg-config --libs jbgfilter) -Wl,-rpath,"$(pkg-config --variable=libdir jbgfilter)"
"$work/host-pc" "$(pkg-config --variable=filtermodule jbgfilter)"

# The examples, as a C host builds them: strict C99, with the CMake package and with pkg-config.
cflags="-std=c99 -pedantic -Wall -Wextra -Werror $flags"
for example in decode-to-pbm encode-progressive fax-stream; do
    cmake -S "$examples/$example" -B "$work/cmake-$example" -DCMAKE_PREFIX_PATH="$prefix" \
        -DCMAKE_C_FLAGS="$cflags" >/dev/null
    cmake --build "$work/cmake-$example" >/dev/null
    mkdir -p "$work/pc-$example"
    cc $cflags $(pkg-config --cflags jbgfilter) \
        -DJBGFILTER_MODULE_PATH="\"$(pkg-config --variable=filtermodule jbgfilter)\"" \
        "$examples/$example/$example.c" -o "$work/pc-$example/$example" \
        $(pkg-config --libs jbgfilter) -Wl,-rpath,"$(pkg-config --variable=libdir jbgfilter)"
done

# The small page of make-page.sh: every layer of a three-layer file has something to code.
page="$work/page.pbm"
bash "$here/make-page.sh" >"$page"
test "$(wc -c < "$page")" -eq $((10 + 13 * 70))

for way in cmake pc; do
    unset JBIG_FILTER_MODULE
    "$work/$way-encode-progressive/encode-progressive" "$page" "$work/$way.jbg" 3 | grep -q ': 3 resolution layer(s)$'
    "$work/$way-decode-to-pbm/decode-to-pbm" "$work/$way.jbg" "$work/$way.pbm" \
        | grep -q ': 3 layer(s): 25x18 50x35 100x70$'
    cmp "$page" "$work/$way.pbm"
    # Failures are reported, not crashed on.
    if "$work/$way-decode-to-pbm/decode-to-pbm" "$page" "$work/not.pbm" 2>/dev/null; then
        echo "decode-to-pbm took a PBM for a JBIG file" >&2
        exit 1
    fi
    # A fax page told line by line: the height only at the end, read back as the same page.
    "$work/$way-fax-stream/fax-stream" "$page" "$work/$way-fax.jbg" | grep -q ': 100 x 70 fax page$'
    env -u JBIG_FILTER_MODULE "$prefix/bin/jbig" info "$work/$way-fax.jbg" | grep -q '^height: 70$'
    env -u JBIG_FILTER_MODULE "$prefix/bin/jbig" decode "$work/$way-fax.jbg" "$work/$way-fax.pbm"
    cmp "$page" "$work/$way-fax.pbm"
done
# Both builds wrote the same stream, and the installed tool reads the examples' file as the same page.
cmp "$work/cmake.jbg" "$work/pc.jbg"
env -u JBIG_FILTER_MODULE "$prefix/bin/jbig" info "$work/cmake.jbg" | grep -q '^layers: 3$'
env -u JBIG_FILTER_MODULE "$prefix/bin/jbig" decode "$work/cmake.jbg" "$work/tool.pbm"
cmp "$page" "$work/tool.pbm"

# The installed tool finds the installed module on its own.
printf 'P1\n9 9\n' > "$work/page.pbm"
for i in $(seq 81); do printf '%d ' $((i % 3 == 0)); done >> "$work/page.pbm"
env -u JBIG_FILTER_MODULE "$prefix/bin/jbig" encode "$work/page.pbm" "$work/page.jbg"
env -u JBIG_FILTER_MODULE "$prefix/bin/jbig" info "$work/page.jbg" | grep -q '^width: 9$'
echo "package test passed"
