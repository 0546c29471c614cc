#!/usr/bin/env bash
# G4 decoding and encoding of a page by our TIFF library (formats/tiff's check program) beside
# tiffcp doing the same work, both as whole processes: decode = a G4 TIFF to uncompressed pixels
# (tiffcp -c none; ours to PBM), encode = uncompressed pixels to G4. The page is repeated to
# PAGES pages (default 40) so that each run lasts long enough to time; each command runs RUNS
# times (default 7), alternating, and the medians of user + system time are compared.
# Usage: [TIFFCHECK=path] bench/tiff-g4.sh PAGE.pbm [PAGES] [RUNS]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
[ $# -ge 1 ] || { echo "usage: bench/tiff-g4.sh PAGE.pbm [PAGES] [RUNS]" >&2; exit 2; }
page="$1"; pages="${2:-40}"; runs="${3:-7}"
for program in tiffcp /usr/bin/time python3; do
    command -v "$program" >/dev/null || { echo "bench/tiff-g4.sh: $program is missing (libtiff-tools, time, python3)" >&2; exit 2; }
done
# TIFFCHECK names a check program built elsewhere; otherwise the release preset's is built.
check="${TIFFCHECK:-$root/build-release/formats/tiff/tiffcheck}"
if [ ! -x "$check" ]; then
    cmake --preset release -S "$root" >/dev/null
    cmake --build "$root/build-release" -j "$(nproc)" --target tiffcheck >/dev/null
fi
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
for _ in $(seq "$pages"); do cat "$page"; done >"$work/pages.pbm"
"$check" frompbm "$work/pages.pbm" "$work/plain.tif" none
tiffcp -c g4 "$work/plain.tif" "$work/theirs-g4.tif"
"$check" topbm "$work/theirs-g4.tif" "$work/check.pbm"
cmp -s "$work/check.pbm" "$work/pages.pbm" || { echo "bench/tiff-g4.sh: our decoding differs from the page" >&2; exit 1; }

cpuSeconds() {   # user + system seconds of one run of the command
    /usr/bin/time -f "%U %S" -o "$work/time" "$@" >/dev/null 2>&1
    awk '{ print $1 + $2 }' "$work/time"
}
compare() {   # name, then our command and theirs, each one quoted string
    local name="$1" ours="$2" theirs="$3" a=() b=()
    for _ in $(seq "$runs"); do
        # shellcheck disable=SC2086
        a+=("$(cpuSeconds $ours)")
        # shellcheck disable=SC2086
        b+=("$(cpuSeconds $theirs)")
    done
    python3 - "$name" "${a[*]}" "${b[*]}" <<'PY'
import statistics, sys
name, ours, theirs = sys.argv[1], [float(x) for x in sys.argv[2].split()], [float(x) for x in sys.argv[3].split()]
ratios = [o / t for o, t in zip(ours, theirs) if t > 0]
print(f"{name}: ours {statistics.median(ours):.3f} s, tiffcp {statistics.median(theirs):.3f} s, "
      f"ratio ours/tiffcp median {statistics.median(ratios):.3f} (min {min(ratios):.3f}, max {max(ratios):.3f})")
PY
}
compare "G4 decode" "$check topbm $work/theirs-g4.tif $work/ours.pbm" "tiffcp -c none $work/theirs-g4.tif $work/theirs.tif"
compare "G4 encode" "$check frompbm $work/pages.pbm $work/ours-g4.tif g4" "tiffcp -c g4 $work/plain.tif $work/theirs-g4b.tif"
