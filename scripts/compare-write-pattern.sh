#!/usr/bin/env bash
# Runs two builds of the jbig tool over the same encodes under strace and reports every case
# where the system calls on files differ: each read, write, seek and truncation with its
# arguments and result, in order, and the bytes of the file written. Meant for changes that
# must keep the write pattern as well as the bytes (how the output file is written, re-read
# for the layer moves and cut at its end; a cut shows as ftruncate).
#
#   scripts/compare-write-pattern.sh A/jbig B/jbig [WORKDIR]
#
# Inputs: the bundled samples and, with JBG_SHARED_DIR set, the shared corpus's first bi-level
# and grey pages. Exit status: 0 no difference, 1 some differ (listed), 2 usage or no strace.
set -euo pipefail
if [ $# -lt 2 ]; then
    echo "usage: $0 A/jbig B/jbig [WORKDIR]" >&2
    exit 2
fi
command -v strace >/dev/null || { echo "$0: strace is needed" >&2; exit 2; }
root="$(cd "$(dirname "$0")/.." && pwd)"
toolA="$(realpath "$1")"
toolB="$(realpath "$2")"
work="$(realpath -m "${3:-$(mktemp -d)}")"
mkdir -p "$work"

inputs=("$root/samples/page_text_2550x1000.pbm" "$root/samples/dither_fs_ladybird_512x320.pbm"
        "$root/samples/flower_200x128.ppm")
if [ -n "${JBG_SHARED_DIR:-}" ]; then
    for name in text_maximabook_p009_300dpi.pbm grey_storm_1920x1280.pgm; do
        [ -f "$JBG_SHARED_DIR/corpus/$name" ] && inputs+=("$JBG_SHARED_DIR/corpus/$name")
    done
fi
optionSets=("" "--layers 2" "--layers 3" "--layers 3 --order ileave" "--layers 2 --order seq"
            "--layers 3 --order ileave,smid,hitolo" "--size 300x0" "--height-at-end" "--format plain"
            "--format reversed" "--lines-once" "--in-memory" "--best"
            "--layers 2 --deterministic-prediction on")

# One encode's file calls: the process id, the loader's and locale reads and the temporary
# file's random part taken out.
trace() {
    local tool="$1" input="$2" output="$3" record="$4"
    shift 4
    head -c 400000 /dev/zero | tr '\0' 'x' >"$output"
    local status=0
    strace -f -e trace=openat,read,write,lseek,pread64,pwrite64,ftruncate -o "$record.raw" \
        "$tool" encode -f "$@" "$input" "$output" >/dev/null 2>&1 || status=$?
    {
        echo "exit $status"
        sed -E 's/^[0-9]+ +//; s/\.jbg\.[A-Za-z0-9._-]+/.jbg.TMP/g' "$record.raw" |
            grep -v -E 'openat\(.*(\.so|/etc/|/proc/|/sys/|locale|gconv)' |
            grep -v -E '^(read|pread64)\([0-9]+, "\\177ELF'
        sha256sum <"$output"
    } >"$record"
    rm -f "$record.raw"
}

cases=0
differ=0
for input in "${inputs[@]}"; do
    for options in "${optionSets[@]}"; do
        cases=$((cases + 1))
        # shellcheck disable=SC2086  # the option sets are word lists
        trace "$toolA" "$input" "$work/out.jbg" "$work/A.$cases" $options
        # shellcheck disable=SC2086
        trace "$toolB" "$input" "$work/out.jbg" "$work/B.$cases" $options
        if ! cmp -s "$work/A.$cases" "$work/B.$cases"; then
            differ=$((differ + 1))
            echo "differs: $(basename "$input") ${options:-(defaults)}  ($work/A.$cases, $work/B.$cases)"
        fi
    done
done
echo "$cases encodes, $differ differ (file calls in order, their arguments and results, written bytes); records in $work"
[ "$differ" -eq 0 ]
