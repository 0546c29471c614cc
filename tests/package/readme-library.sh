#!/usr/bin/env bash
# Runs the README's library lines as a new user would: the commands of its fenced block between
# the "library" markers, as written, after the quick start's (the "walkthrough" block) in the same
# folder, so that a name both write shows as the failure it is, from a scratch folder that holds the clone's samples/ and
# examples/ and the build tree as build/, with a scratch HOME so that `cmake --install build
# --prefix ~/.local` lands there. The program they build must find the kernel library and the
# module of that prefix by itself, with no help from the environment.
# Usage: readme-library.sh BUILD_DIR SOURCE_DIR [extra compiler flags, e.g. the sanitizers']
set -euo pipefail
build="$(cd "$1" && pwd)"
source="$(cd "$2" && pwd)"
flags="${3:-}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
fail() { echo "readme-library: $*" >&2; exit 1; }

awk '/<!-- library:begin -->/ { on = 1; next } /<!-- library:end -->/ { on = 0 } on && !/^```/' \
    "$source/README.md" >"$work/library.sh"
[ -s "$work/library.sh" ] || fail "README.md has no block between the library markers"
awk '/<!-- walkthrough:begin -->/ { on = 1; next } /<!-- walkthrough:end -->/ { on = 0 } on && !/^```/' \
    "$source/README.md" >"$work/walkthrough.sh"
[ -s "$work/walkthrough.sh" ] || fail "README.md has no block between the walkthrough markers"
grep -q 'pkg-config' "$work/library.sh" || fail "the library lines do not use pkg-config"

mkdir -p "$work/user" "$work/home" "$work/bin"
ln -s "$build" "$work/user/build"
ln -s "$source/samples" "$work/user/samples"
ln -s "$source/examples" "$work/user/examples"
# A sanitized kernel library links only into a sanitized program: the compiler the lines call
# gets the build's flags, and nothing else changes.
real_cc="$(command -v cc)"
printf '#!/bin/sh\nexec "%s" %s "$@"\n' "$real_cc" "$flags" >"$work/bin/cc"
chmod +x "$work/bin/cc"
(
    cd "$work/user"
    export HOME="$work/home" PATH="$work/bin:$PATH"
    unset JBIG_FILTER_MODULE JBIG_MAX_MEMORY LD_LIBRARY_PATH PKG_CONFIG_PATH
    bash -euo pipefail -x "$work/walkthrough.sh"
    bash -euo pipefail -x "$work/library.sh"
) >"$work/run.log" 2>&1 || { cat "$work/run.log" >&2; fail "the library lines failed"; }

program="$work/user/decode-to-pbm"
[ -x "$program" ] || fail "the lines built no decode-to-pbm"
# It runs from anywhere, on its own: the kernel library by its rpath, the module by its path.
(cd / && env -u JBIG_FILTER_MODULE -u LD_LIBRARY_PATH "$program" "$work/user/layers3.jbg" "$work/again.pbm") \
    >"$work/again.log" 2>&1 || { cat "$work/again.log" >&2; fail "decode-to-pbm does not run on its own"; }
cmp "$work/again.pbm" "$source/samples/page_text_2550x1000.pbm" || fail "the page did not come back exact"
# A failure is told in the kernel's words.
if "$program" "$source/samples/page_text_2550x1000.pbm" "$work/not.pbm" 2>"$work/not.log"; then
    fail "decode-to-pbm took a PBM for a JBIG file"
fi
grep -q ': not a JBIG file (fltInfo gave ' "$work/not.log" || fail "the failure is not in words: $(cat "$work/not.log")"
echo "readme library lines passed"
