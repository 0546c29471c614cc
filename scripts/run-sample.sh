#!/usr/bin/env bash
# Builds the project, converts the bundled sample page, dithered picture and colour image to JBIG
# and back with the jbig tool, prints the sizes and checks that the round trip gives back every
# pixel.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
# What the tool and the Python package need to build; scripts/test.sh installs the test set.
bash "$root/scripts/install-deps.sh" --build
jobs="${JBG_JOBS:-$(nproc)}"
cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
# Everything `cmake --install build` and `cpack -G DEB` take, and no more: the tool, the module
# and the kernel, and the Python package where its build dependencies are (PYTHONPATH=build/python).
cmake --build "$root/build" -j "$jobs" --target jbig jbgfilter
if cmake --build "$root/build" --target help | grep -q '^jbgfilter_python: '; then
    cmake --build "$root/build" -j "$jobs" --target jbgfilter_python
fi
echo "build complete"

jbig="$root/build/jbig"
out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT

# Sample values and samples of a netpbm file, without its header (comments included).
content() {
    python3 - "$1" <<'PY'
import sys
d = open(sys.argv[1], 'rb').read()
need, i, tokens = (3 if d[1:2] == b'4' else 4), 0, []
while len(tokens) < need:
    if d[i:i+1] == b'#':
        while d[i:i+1] != b'\n': i += 1
    elif d[i:i+1].isspace(): i += 1
    else:
        j = i
        while not d[j:j+1].isspace(): j += 1
        tokens.append(d[i:j].decode()); i = j
sys.stdout.write(' '.join(tokens) + ' ' + d[i+1:].hex())
PY
}

status=0
check() {   # check NAME INPUT EXTENSION [encode options...]
    local name="$1" input="$2" ext="$3"
    shift 3
    "$jbig" encode "$@" "$input" "$out/$name.jbg"
    "$jbig" decode "$out/$name.jbg" "$out/$name.back$ext"
    local before after
    before=$(stat -c %s "$input")
    after=$(stat -c %s "$out/$name.jbg")
    if [ "$(content "$input")" = "$(content "$out/$name.back$ext")" ]; then
        verdict="round trip exact"
    else
        verdict="ROUND TRIP DIFFERS"
        status=1
    fi
    awk -v n="$name" -v b="$before" -v a="$after" -v v="$verdict" \
        'BEGIN { printf "%-28s %9d bytes -> %8d bytes JBIG (%5.1f : 1)  %s\n", n, b, a, b / a, v }'
}

check "page, one layer" "$root/samples/page_text_2550x1000.pbm" .pbm
check "page, four layers" "$root/samples/page_text_2550x1000.pbm" .pbm --layers 4
check "dithered picture" "$root/samples/dither_fs_ladybird_512x320.pbm" .pbm
check "colour image, 24 planes" "$root/samples/flower_200x128.ppm" .ppm
"$jbig" info "$out/page, four layers.jbg" | sed 's/^/  /'
exit $status
