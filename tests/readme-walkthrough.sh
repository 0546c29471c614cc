#!/usr/bin/env bash
# Walks the README's quick start as a new user would: the commands of its fenced block between the
# "walkthrough" markers, run as they are written, from a scratch folder that holds the clone's
# samples/ and the build tree as build/, with a scratch HOME so that `cmake --install build
# --prefix ~/.local` lands there. Then checks what those commands should have left, and builds the
# example hosts against an installed tree with the CMake package and with pkg-config (the package
# test does those builds). The README and this test cannot drift: the test runs the README's text.
# Usage: readme-walkthrough.sh BUILD_DIR SOURCE_DIR [extra compiler flags for the host builds]
set -euo pipefail
build="$(cd "$1" && pwd)"
source="$(cd "$2" && pwd)"
flags="${3:-}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
fail() { echo "readme-walkthrough: $*" >&2; exit 1; }

# The quick start, as the README shows it: the lines between the markers, less the fences.
awk '/<!-- walkthrough:begin -->/ { on = 1; next } /<!-- walkthrough:end -->/ { on = 0 } on && !/^```/' \
    "$source/README.md" >"$work/quick-start.sh"
[ -s "$work/quick-start.sh" ] || fail "README.md has no quick-start block between the walkthrough markers"
grep -q '^cmake --install build' "$work/quick-start.sh" || fail "the quick start does not install the build tree"

mkdir -p "$work/user" "$work/home"
ln -s "$build" "$work/user/build"
ln -s "$source/samples" "$work/user/samples"
# Only the installed tree may provide jbig: no build folder on PATH and no module named by the
# environment, so the installed tool has to find the installed module on its own.
clean_path=""
IFS=: read -ra entries <<<"$PATH"
for entry in "${entries[@]}"; do
    [ -n "$entry" ] && [ ! -x "$entry/jbig" ] && clean_path="${clean_path:+$clean_path:}$entry"
done
(
    cd "$work/user"
    export HOME="$work/home" PATH="$clean_path"
    unset JBIG_FILTER_MODULE JBIG_MAX_MEMORY
    # The jbig that the quick start's own PATH line found, written down in the same shell.
    bash -euo pipefail -xc '. "$1"; command -v jbig >"$2"' walk "$work/quick-start.sh" "$work/which-jbig"
) >"$work/walk.log" 2>&1 || { cat "$work/walk.log" >&2; fail "the quick start failed"; }
[ "$(cat "$work/which-jbig")" = "$work/home/.local/bin/jbig" ] ||
    fail "jbig on the quick start's PATH is '$(cat "$work/which-jbig")', not the installed one"

user="$work/user"
# The quick start's own cmp lines check the round trips; these check that it made what it says.
for made in page.jbg dither.jbg flower.jbg layered.jbg thumb.png out/page_text_2550x1000.jbg \
    out/dither_fs_ladybird_512x320.jbg; do
    [ -s "$user/$made" ] || fail "the quick start did not write $made"
done
# The thumbnail is the smallest layer of the progressive file: 2550x1000 halved three times.
ihdr="$(od -A n -t x1 -j 16 -N 8 "$user/thumb.png" | tr -d ' \n')"
[ "$ihdr" = "0000013f0000007d" ] || fail "thumb.png is not 319x125 (IHDR size $ihdr)"
grep -qx 'layers: 4' "$work/walk.log" || fail "jbig info did not list four layers"
# JBIG's gain on the page and the dithered sample, as the README claims it: under a tenth of the
# raw page and under half of the raw dithered image.
[ $(( $(stat -c %s "$user/page.jbg") * 10 )) -lt "$(stat -c %s "$source/samples/page_text_2550x1000.pbm")" ] ||
    fail "page.jbg is not under a tenth of the page"
[ $(( $(stat -c %s "$user/dither.jbg") * 2 )) -lt "$(stat -c %s "$source/samples/dither_fs_ladybird_512x320.pbm")" ] ||
    fail "dither.jbg is not under half of the dithered sample"

# The example hosts against the installed package, built both ways and run on a page.
bash "$source/tests/package/run-package-test.sh" "$build" "$source/tests/package" "$source/examples" "$flags" \
    >"$work/package.log" 2>&1 || { cat "$work/package.log" >&2; fail "the example hosts did not build or run"; }
echo "readme walkthrough passed"
