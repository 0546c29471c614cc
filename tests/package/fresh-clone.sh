#!/usr/bin/env bash
# A new user's first steps, as the README gives them: a copy of the checkout (its tracked and new
# files, no build tree), `bash scripts/run-sample.sh` in it, then the quick start's lines as they
# are written, with a scratch HOME so that `--prefix ~/.local` lands there. Then the Debian
# package made from that same tree with `cpack -G DEB`, unpacked with dpkg-deb -x into a scratch
# root (never the machine's package database), runs the quick start's lines again. The Python
# package must import, with no PYTHONPATH, from each tree: the user site, /usr/local and the
# package's /usr (the last two installed under scratch roots, so there the folder must be one
# the interpreter searches, and the copy must import from it and find its libraries).
# Usage: fresh-clone.sh SOURCE_DIR     (exit 77: not a git checkout, the test is skipped)
set -euo pipefail
source="$(cd "$1" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
fail() { echo "fresh-clone: $*" >&2; exit 1; }
git -C "$source" rev-parse --is-inside-work-tree >/dev/null 2>&1 || { echo "not a git checkout"; exit 77; }

clone="$work/clone"
mkdir -p "$clone"
(cd "$source" && git ls-files -z --cached --others --exclude-standard |
    xargs -0 sh -c 'for f; do [ -e "$f" ] && printf "%s\0" "$f"; done' sh | tar --null -T - -cf -) |
    tar -x -C "$clone"
[ ! -e "$clone/build" ] || fail "the copy has a build tree"

# Only what the clone installs may provide jbig: no folder on PATH that holds one.
clean_path=""
IFS=: read -ra entries <<<"$PATH"
for entry in "${entries[@]}"; do
    [ -n "$entry" ] && [ ! -x "$entry/jbig" ] && clean_path="${clean_path:+$clean_path:}$entry"
done
# The test never installs packages on the machine: what run-sample.sh would install makes it fail.
mkdir -p "$work/no-install"
for program in apt-get sudo; do
    printf '#!/bin/sh\necho "fresh-clone: run-sample.sh wants to install packages ($0 $*); install them first" >&2\nexit 1\n' \
        >"$work/no-install/$program"
    chmod +x "$work/no-install/$program"
done
clean_path="$work/no-install:$clean_path"
home="$work/home"
mkdir -p "$home"
quiet_env() { env -u JBIG_FILTER_MODULE -u JBIG_MAX_MEMORY -u PYTHONPATH -u PYTHONUSERBASE -u LD_LIBRARY_PATH \
    HOME="$home" PATH="$clean_path" "$@"; }

JBG_JOBS="${JBG_JOBS:-4}" quiet_env bash "$clone/scripts/run-sample.sh" >"$work/run-sample.log" 2>&1 ||
    { cat "$work/run-sample.log" >&2; fail "scripts/run-sample.sh failed"; }

awk '/<!-- walkthrough:begin -->/ { on = 1; next } /<!-- walkthrough:end -->/ { on = 0 } on && !/^```/' \
    "$clone/README.md" >"$work/quick-start.sh"
grep -q '^cmake --install build' "$work/quick-start.sh" || fail "the quick start does not install the build tree"
(cd "$clone" && quiet_env bash -euo pipefail -x "$work/quick-start.sh") >"$work/walk.log" 2>&1 ||
    { tail -n 40 "$work/walk.log" >&2; fail "the quick start failed after run-sample.sh"; }
for made in share/man/man1/jbig.1.gz share/bash-completion/completions/jbig include/jbgfilter/JbgFilter.h \
    share/doc/jbgfilter/changelog.gz; do
    [ -s "$home/.local/$made" ] || fail "the install into ~/.local has no $made"
done
[ -n "$(find "$home/.local" -name jbgfilter.pc)" ] || fail "the install into ~/.local has no jbgfilter.pc"
[ -n "$(find "$home/.local" -name jbgfilterConfig.cmake)" ] || fail "the install into ~/.local has no CMake package"

# The interpreter the package was built for, and what the package must tell of itself.
python="$(sed -n 's/^Python3_EXECUTABLE:[A-Z]*=//p' "$clone/build/CMakeCache.txt")"
version="$(sed -n 's/^CMAKE_PROJECT_VERSION:[A-Z]*=//p' "$clone/build/CMakeCache.txt")"
has_python=0
if compgen -G "$clone/build/python/jbgfilter/_core*.so" >/dev/null; then
    [ -x "$python" ] || fail "the tree has the Python package but names no interpreter for it ('$python')"
    has_python=1
else
    echo "fresh-clone: the tree has no Python package (no python3-dev or pybind11-dev); its checks are skipped"
fi
# imports TREE_DIR_OR_EMPTY: imports jbgfilter with a clean environment (the folder put in
# front of the search list when given) and decodes the quick start's page through it.
cat >"$work/imports.py" <<'PY'
import sys
if sys.argv[1]:
    sys.path.insert(0, sys.argv[1])
import jbgfilter
if jbgfilter.__version__ != sys.argv[2]:
    sys.exit("version %r, the project is %r" % (jbgfilter.__version__, sys.argv[2]))
if sys.argv[1] and not jbgfilter.__file__.startswith(sys.argv[1] + "/"):
    sys.exit("imported " + jbgfilter.__file__ + ", not the copy in " + sys.argv[1])
page = jbgfilter.decode(sys.argv[3])
print(jbgfilter.__file__, page.shape)
PY
imports() { env -i HOME="$home" PATH=/usr/bin:/bin "$python" "$work/imports.py" "$1" "$version" "$clone/page.jbg"; }
# searched PREFIX ROOT: the one jbgfilter folder under ROOT/PREFIX is on the interpreter's own
# search list once ROOT is taken away.
searched() {
    local found
    found="$(find "$2$1" -type d -name jbgfilter -path '*-packages/jbgfilter')"
    [ "$(echo "$found" | wc -l)" -eq 1 ] && [ -n "$found" ] || fail "no single Python package under $2$1: $found"
    local site="${found%/jbgfilter}"
    env -i PATH=/usr/bin:/bin "$python" -c 'import sys; sys.exit(sys.argv[1] not in sys.path)' "${site#"$2"}" ||
        fail "$python does not search ${site#"$2"}"
    echo "$site"
}
# overlaid PREFIX ROOT: where a private mount namespace can lay ROOT/PREFIX over PREFIX (read
# only; root can), jbgfilter imports from PREFIX with a clean environment and nothing put in the
# search list, as from a real install. Elsewhere the two checks above stand alone.
overlaid() {
    if ! unshare -m --propagation private true 2>/dev/null; then
        echo "fresh-clone: no mount namespace here; $1 checked by its search list only"
        return 0
    fi
    local status=0
    mkdir -p "$work/home-empty"   # no user site in front of the prefix
    unshare -m --propagation private bash -c 'mount -t overlay overlay -o "lowerdir=$1$2:$2" "$2" 2>/dev/null || exit 77
        exec env -i HOME="$3" PATH=/usr/bin:/bin "$4" "$5" "" "$6" "$7"' \
        overlay "$2" "$1" "$work/home-empty" "$python" "$work/imports.py" "$version" "$clone/page.jbg" >"$work/overlay.log" 2>&1 ||
        status=$?
    if [ "$status" -eq 77 ]; then
        echo "fresh-clone: no overlay mount here; $1 checked by its search list only"
        return 0
    fi
    [ "$status" -eq 0 ] || { cat "$work/overlay.log" >&2; fail "jbgfilter does not import from $1 laid over the system"; }
    grep -q "^$1/" "$work/overlay.log" || fail "with $1 laid over the system jbgfilter came from: $(cat "$work/overlay.log")"
    echo "fresh-clone: imported from $1: $(cat "$work/overlay.log")"
}
if [ "$has_python" = 1 ]; then
    imports "" >"$work/import-home.log" 2>&1 || { cat "$work/import-home.log" >&2; fail "jbgfilter does not import from ~/.local"; }
    grep -q "^$home/.local/" "$work/import-home.log" || fail "jbgfilter came from elsewhere: $(cat "$work/import-home.log")"
    DESTDIR="$work/dest" quiet_env cmake --install "$clone/build" --prefix /usr/local >/dev/null
    site="$(searched /usr/local "$work/dest")"
    imports "$site" >"$work/import-local.log" 2>&1 || { cat "$work/import-local.log" >&2; fail "jbgfilter does not import from /usr/local"; }
    overlaid /usr/local "$work/dest"
fi

# The Debian package of the same tree, as the README's Install section makes it.
(cd "$clone/build" && quiet_env cpack -G DEB) >"$work/cpack.log" 2>&1 || { cat "$work/cpack.log" >&2; fail "cpack -G DEB failed"; }
debs=("$clone"/build/*.deb)
[ -f "${debs[0]}" ] || fail "cpack made no .deb in build/"
depends="$(dpkg-deb -f "${debs[0]}" Depends)"
root="$work/root"
dpkg-deb -x "${debs[0]}" "$root"
[ -s "$root/usr/share/man/man1/jbig.1.gz" ] || fail "the package has no man page"
if [ "$has_python" = 1 ]; then
    minor="$("$python" -c 'import sys; print("%d.%d %d.%d" % (sys.version_info[0], sys.version_info[1], sys.version_info[0], sys.version_info[1] + 1))')"
    for needed in python3-numpy "python3 (>= ${minor% *})" "python3 (<< ${minor#* })"; do
        [[ "$depends" == *"$needed"* ]] || fail "Depends lacks $needed: $depends"
    done
    site="$(searched /usr "$root")"
    imports "$site" >"$work/import-deb.log" 2>&1 || { cat "$work/import-deb.log" >&2; fail "jbgfilter does not import from the package"; }
    overlaid /usr "$root"
fi
mkdir -p "$work/from-deb"
cp -r "$clone/samples" "$work/from-deb/"
grep -v '^cmake --install' "$work/quick-start.sh" >"$work/quick-start-deb.sh"
# A home of its own, so that the quick start's PATH line finds no jbig of the install above.
mkdir -p "$work/home-deb"
(cd "$work/from-deb" && env -u JBIG_FILTER_MODULE -u JBIG_MAX_MEMORY -u LD_LIBRARY_PATH HOME="$work/home-deb" \
    PATH="$root/usr/bin:$clean_path" bash -euo pipefail -x "$work/quick-start-deb.sh") >"$work/walk-deb.log" 2>&1 ||
    { tail -n 40 "$work/walk-deb.log" >&2; fail "the quick start failed with the unpacked package"; }
[ -s "$work/from-deb/thumb.png" ] || fail "the quick start with the package wrote no thumbnail"
echo "fresh clone: run-sample.sh, the quick start from ~/.local and from the package passed"
