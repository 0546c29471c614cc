#!/usr/bin/env bash
# Builds the Debian package of a build tree with cpack, checks its metadata and contents, runs
# lintian on it (no error; only the warnings listed below, each for a stated reason), unpacks it
# with dpkg -x into a scratch root and runs an encode and a decode with the unpacked jbig, which
# must find the unpacked kernel library and filter module on its own; then installs, removes and
# purges it with dpkg in a scratch root with a database of its own (never the machine's), which
# must leave no file and no trace of the package behind.
# Usage: scripts/package-test.sh BUILD_DIR [SOURCE_DIR]
set -euo pipefail
build="$(cd "$1" && pwd)"
source="$(cd "${2:-$(dirname "$0")/..}" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
# What the packaging tools leave in the temporary folder (lintian leaves a file there) goes with
# the scratch folder.
export TMPDIR="$work/tmp"
mkdir "$TMPDIR"
fail() { echo "package-test: $*" >&2; exit 1; }

cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work/out" >"$work/cpack.log" 2>&1 ||
    { cat "$work/cpack.log" >&2; fail "cpack failed"; }
debs=("$work"/out/*.deb)
[ "${#debs[@]}" -eq 1 ] && [ -f "${debs[0]}" ] || fail "expected one .deb, found: ${debs[*]}"
deb="${debs[0]}"

version="$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$build/CPackConfig.cmake")"
[ -n "$version" ] || fail "no package version in CPackConfig.cmake"
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = jbgfilter ] || fail "package name: $(field Package)"
[ "$(field Version)" = "$version" ] || fail "version $(field Version), the project's is $version"
[ "$(field Section)" = graphics ] || fail "section: $(field Section)"
[[ "$(field Maintainer)" =~ ^[^\<\>]+\ \<[^@\ ]+@[^@\ ]+\>$ ]] || fail "maintainer is not 'NAME <ADDRESS>': $(field Maintainer)"
depends="$(field Depends)"
for needed in libpng libstdc++; do
    [[ "$depends" == *"$needed"* ]] || fail "Depends lacks $needed: $depends"
done

dpkg-deb -c "$deb" | awk '{print $6}' | sed 's|^\./||' >"$work/contents"
# Libraries go into the architecture's folder, where the loader and pkg-config look.
lib="usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)"
expected=(usr/bin/jbig "$lib/jbgfilter/jbgfilter.so" "$lib/libjbgkernel.so" "$lib/libjbgkernel.so.1"
    usr/include/jbgfilter/JbgFilter.h usr/include/jbgfilter/KernelHost.h usr/include/jbgfilter/Kernel.h
    usr/include/jbgfilter/JbgStatus.h usr/include/jbgfilter/JbgStreamFacts.h "$lib/pkgconfig/jbgfilter.pc" "$lib/cmake/jbgfilter/jbgfilterConfig.cmake"
    usr/share/doc/jbgfilter/copyright usr/share/doc/jbgfilter/changelog.gz)
if [ -e "$source/tools/jbig/jbig.1" ]; then expected+=(usr/share/man/man1/jbig.1.gz); fi
for completion in jbig.bash jbig.bash-completion jbig-completion.bash completion/jbig; do
    if [ -e "$source/tools/jbig/$completion" ]; then expected+=(usr/share/bash-completion/completions/jbig); break; fi
done
for path in "${expected[@]}"; do
    grep -qx "$path" "$work/contents" || fail "$path is not in the package"
done
! grep -q KernelTesting.h "$work/contents" || fail "the test-only kernel header is packaged"
! grep -q '^usr/lib/[^/]*\.so' "$work/contents" || fail "libraries outside $lib"
dpkg-deb --ctrl-tarfile "$deb" | tar -x -C "$work" ./shlibs ./triggers 2>/dev/null || true
grep -qx "libjbgkernel 1 jbgfilter (>= $version)" "$work/shlibs" 2>/dev/null || fail "no shlibs entry for the kernel"
grep -qx 'activate-noawait ldconfig' "$work/triggers" 2>/dev/null || fail "no ldconfig trigger"
! dpkg-deb --ctrl-tarfile "$deb" | tar -t | grep -qE '^\./(postinst|postrm|prerm|preinst)$' ||
    fail "the package has maintainer scripts: $(dpkg-deb --ctrl-tarfile "$deb" | tar -t | tr '\n' ' ')"

# lintian: no error, and no warning but those of holding the tool, the library and its
# development files in one package (Debian would split them into libjbgkernel1, a -dev package
# and the tool; one package keeps the install one step, as the README shows it).
allowed_warnings='link-to-shared-library-in-wrong-package|package-name-doesnt-match-sonames'
lintian --tag-display-limit 0 "$deb" 2>&1 | grep -v '^running with root privileges' | tee "$work/lintian.log" || true
if grep -q '^E: ' "$work/lintian.log"; then fail "lintian reports errors"; fi
if grep '^W: ' "$work/lintian.log" | grep -vqE ": ($allowed_warnings) "; then fail "lintian reports other warnings"; fi

root="$work/root"
dpkg -x "$deb" "$root"
jbig="$root/usr/bin/jbig"
for binary in usr/bin/jbig "$lib/jbgfilter/jbgfilter.so" "$lib/libjbgkernel.so.1"; do
    ! readelf -S "$root/$binary" | grep -qE '\.(symtab|debug_info)\b' || fail "$binary is not stripped"
done
gzip -t "$root/usr/share/man/man1/jbig.1.gz" "$root/usr/share/doc/jbgfilter/changelog.gz" || fail "not gzip files"
bash "$source/tests/package/check-kernel-exports.sh" "$root/$lib/libjbgkernel.so.1" "$root/usr/include" ||
    fail "the packaged kernel library exports more or less than its headers declare"
kernel="$(ldd "$jbig" | sed -n 's/^[[:space:]]*libjbgkernel\.so\.1 => \([^ ]*\) .*/\1/p')"
[ -n "$kernel" ] && [ "$(realpath "$kernel")" = "$(realpath "$root/$lib/libjbgkernel.so.1")" ] ||
    fail "the unpacked jbig does not use the unpacked kernel library (it uses '$kernel')"

# The small page of the package tests, stored with three layers and read back.
page="$work/page.pbm"
bash "$source/tests/package/make-page.sh" >"$page"
run() { env -u JBIG_FILTER_MODULE -u LD_LIBRARY_PATH "$jbig" "$@"; }
run encode --layers 3 "$page" "$work/page.jbg"
run info "$work/page.jbg" | grep -qx 'layers: 3' || fail "the stored file does not have three layers"
module="$(LD_DEBUG=files run info "$work/page.jbg" 2>&1 >/dev/null |
    sed -n 's/.*file=\([^ ]*jbgfilter\.so\) .*dynamically loaded.*/\1/p' | head -n 1)"
[ -n "$module" ] && [ "$(realpath "$module")" = "$(realpath "$root/$lib/jbgfilter/jbgfilter.so")" ] ||
    fail "the unpacked jbig did not load the unpacked module (it loaded '$module')"
run decode "$work/page.jbg" "$work/back.pbm"
cmp "$page" "$work/back.pbm" || fail "the page did not come back exact"

# Installed, removed and purged in a scratch root with its own package database: removal leaves
# no file and the package not even in the config-files state; so does a purge.
scratch="$work/scratch"
admin="$scratch/var/lib/dpkg"
mkdir -p "$admin/updates" "$admin/info" "$admin/triggers"
touch "$admin/status" "$admin/available"
sdpkg() { dpkg --root="$scratch" --admindir="$admin" --force-depends "$@" >>"$work/dpkg.log" 2>&1 ||
    { cat "$work/dpkg.log" >&2; fail "dpkg $* failed"; }; }
state() { dpkg-query --admindir="$admin" -W -f='${db:Status-Abbrev}' jbgfilter 2>/dev/null || echo none; }
left() { find "$scratch" -mindepth 1 -not -path "$scratch/var" -not -path "$scratch/var/lib" -not -path "$admin" \
    -not -path "$admin/*"; }
for removal in --remove --purge; do
    sdpkg --install "$deb"
    [ "$(state)" = "ii " ] || fail "not installed in the scratch root: '$(state)'"
    [ -x "$scratch/usr/bin/jbig" ] || fail "the scratch install has no jbig"
    sdpkg "$removal" jbgfilter
    [ "$(state)" = none ] || fail "after dpkg $removal the package is still known: '$(state)'"
    [ -z "$(left)" ] || fail "dpkg $removal left files: $(left | tr '\n' ' ')"
    records="$(ls -A "$admin/info" | grep -v '^format$' || true)"
    [ -z "$records" ] || fail "dpkg $removal left package records: $records"
done
echo "package test passed: $(basename "$deb")"
