#!/usr/bin/env bash
# Builds the Debian package of a build tree with cpack, checks its metadata and contents, unpacks
# it with dpkg -x into a scratch root (never installs it) and runs an encode and a decode with the
# unpacked jbig, which must find the unpacked kernel library and filter module on its own.
# Usage: scripts/package-test.sh BUILD_DIR [SOURCE_DIR]
set -euo pipefail
build="$(cd "$1" && pwd)"
source="$(cd "${2:-$(dirname "$0")/..}" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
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
[ "$(field Maintainer)" = "the jbgfilter authors" ] || fail "maintainer: $(field Maintainer)"
depends="$(field Depends)"
for needed in libpng libstdc++; do
    [[ "$depends" == *"$needed"* ]] || fail "Depends lacks $needed: $depends"
done

dpkg-deb -c "$deb" | awk '{print $6}' | sed 's|^\./||' >"$work/contents"
expected=(usr/bin/jbig usr/lib/jbgfilter/jbgfilter.so usr/lib/libjbgkernel.so usr/include/jbgfilter/JbgFilter.h
    usr/include/jbgfilter/KernelHost.h usr/include/jbgfilter/Kernel.h usr/include/jbgfilter/JbgStatus.h
    usr/lib/pkgconfig/jbgfilter.pc usr/lib/cmake/jbgfilter/jbgfilterConfig.cmake usr/share/doc/jbgfilter/copyright)
if [ -e "$source/tools/jbig/jbig.1" ]; then expected+=(usr/share/man/man1/jbig.1); fi
for completion in jbig.bash jbig.bash-completion jbig-completion.bash completion/jbig; do
    if [ -e "$source/tools/jbig/$completion" ]; then expected+=(usr/share/bash-completion/completions/jbig); break; fi
done
for path in "${expected[@]}"; do
    grep -qx "$path" "$work/contents" || fail "$path is not in the package"
done
! grep -q KernelTesting.h "$work/contents" || fail "the test-only kernel header is packaged"

root="$work/root"
dpkg -x "$deb" "$root"
jbig="$root/usr/bin/jbig"
kernel="$(ldd "$jbig" | sed -n 's/^[[:space:]]*libjbgkernel\.so\.1 => \([^ ]*\) .*/\1/p')"
[ -n "$kernel" ] && [ "$(realpath "$kernel")" = "$(realpath "$root/usr/lib/libjbgkernel.so.1")" ] ||
    fail "the unpacked jbig does not use the unpacked kernel library (it uses '$kernel')"

# The small page of the package tests, stored with three layers and read back.
page="$work/page.pbm"
bash "$source/tests/package/make-page.sh" >"$page"
run() { env -u JBIG_FILTER_MODULE -u LD_LIBRARY_PATH "$jbig" "$@"; }
run encode --layers 3 "$page" "$work/page.jbg"
run info "$work/page.jbg" | grep -qx 'layers: 3' || fail "the stored file does not have three layers"
module="$(LD_DEBUG=files run info "$work/page.jbg" 2>&1 >/dev/null |
    sed -n 's/.*file=\([^ ]*jbgfilter\.so\) .*dynamically loaded.*/\1/p' | head -n 1)"
[ -n "$module" ] && [ "$(realpath "$module")" = "$(realpath "$root/usr/lib/jbgfilter/jbgfilter.so")" ] ||
    fail "the unpacked jbig did not load the unpacked module (it loaded '$module')"
run decode "$work/page.jbg" "$work/back.pbm"
cmp "$page" "$work/back.pbm" || fail "the page did not come back exact"
echo "package test passed: $(basename "$deb")"
