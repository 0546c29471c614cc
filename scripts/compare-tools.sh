#!/usr/bin/env bash
# Runs two builds of the jbig tool over the same inputs and option sets and reports every case
# where they differ: the bytes of each output file, standard output, standard error (with times
# and temporary names normalised) and the exit status. Meant for changes that must not change
# what the tool does: a reshaping of the code, a speed-up.
#
#   scripts/compare-tools.sh A/jbig B/jbig [WORKDIR]
#
# Inputs: the bundled samples, the tool's and the decoder tests' fixtures and, with
# JBG_SHARED_DIR set, the shared corpus, golden and conformance sets. The streams that A's
# encodes write are decoded by both builds too, so that a decoder difference shows on every
# encoder choice. JOBS (default: the processor count) cases run at once. Exit status: 0 no
# difference, 1 some differ (listed), 2 usage.
set -euo pipefail
if [ $# -lt 2 ]; then
    echo "usage: $0 A/jbig B/jbig [WORKDIR]" >&2
    exit 2
fi
root="$(cd "$(dirname "$0")/.." && pwd)"
toolA="$(realpath "$1")"
toolB="$(realpath "$2")"
work="${3:-$(mktemp -d)}"
jobs="${JOBS:-$(nproc)}"
mkdir -p "$work"
work="$(realpath "$work")"
rm -rf "$work/A" "$work/B" "$work/cases"
mkdir -p "$work/A" "$work/B"

images=()
streams=()
addImages() {
    local f
    for f in "$@"; do
        [ -f "$f" ] && images+=("$f")
    done
}
addStreams() {
    local f
    for f in "$@"; do
        [ -f "$f" ] && streams+=("$f")
    done
}
shopt -s nullglob
addImages "$root"/samples/*.pbm "$root"/samples/*.png "$root"/tests/data/tool/*.p[bgpn]m "$root"/tests/data/tool/*.pam \
    "$root"/tests/data/tool/*.png
addStreams "$root"/tests/data/conformance/*.jbg "$root"/tests/data/orders/*.jbg "$root"/tests/data/decoder/*.jbg \
    "$root"/tests/data/tool/*.jbg
if [ -n "${JBG_SHARED_DIR:-}" ]; then
    addImages "$JBG_SHARED_DIR"/corpus/*.p[bgp]m "$JBG_SHARED_DIR"/golden/*.pbm
    addStreams "$JBG_SHARED_DIR"/conformance/*.jbg "$JBG_SHARED_DIR"/golden/*.jbg
fi

# One encode option set per line; "--best" tries many codings and runs on the small inputs only.
encodeSets=(
    ""
    "--layers 3"
    "--layers 4 --deterministic-prediction on"
    "--layers 3 --order seq,hitolo"
    "--layers 2 --order none"
    "--profile fax"
    "--template two --at-max 0"
    "--stripe-lines 16 --typical-prediction off"
    "--height-at-end"
    "--format plain"
    "--format reversed"
    "--in-memory"
    "--lines-once --layers 2"
    "--keep-depth"
    "--bilevel"
)
decodeSets=(
    "--to pnm"
    "--to png"
    "--to pam"
    "--raw --to pnm"
    "--format plain --to pnm"
    "--format reversed --to pnm"
    "--in-memory --to pnm"
    "--size 0x64 --to pnm"
    "--passes 2 --to pnm"
)

# A case is: id, command kind, input, options. Each runs in a folder of its own for A and B.
caseList="$work/cases"
n=0
for image in "${images[@]}"; do
    for options in "${encodeSets[@]}"; do
        n=$((n + 1))
        printf 'e%05d\tencode\t%s\t%s\n' "$n" "$image" "$options" >>"$caseList"
    done
    if [ "$(stat -c %s "$image")" -lt 200000 ]; then
        n=$((n + 1))
        printf 'e%05d\tencode\t%s\t%s\n' "$n" "$image" "--best" >>"$caseList"
    fi
done

runCase() {
    # $1 tool, $2 side folder, then the case's fields.
    local tool="$1" side="$2" id="$3" kind="$4" input="$5" options="$6"
    local dir="$side/$id"
    mkdir -p "$dir"
    local status=0
    # shellcheck disable=SC2086
    case "$kind" in
    encode) (cd "$dir" && "$tool" encode $options "$input" out.jbg >stdout 2>stderr) || status=$? ;;
    decode) (cd "$dir" && "$tool" decode $options "$input" - >out 2>stderr) || status=$? ;;
    info) (cd "$dir" && "$tool" info $options "$input" >stdout 2>stderr) || status=$? ;;
    esac
    echo "$status" >"$dir/status"
    # Times and the tool's temporary names change from run to run.
    sed -E -i 's/[0-9]+(\.[0-9]+)? ?(ms|s)\b/T/g; s/\.jbig-[A-Za-z0-9]+/.jbig-TMP/g' "$dir/stderr"
}
export -f runCase

runAll() {
    local list="$1"
    local side
    for side in A B; do
        local tool="$toolA"
        [ "$side" = B ] && tool="$toolB"
        tr '\n' '\0' <"$list" | xargs -0 -P "$jobs" -I{} bash -c \
            'IFS=$'"'"'\t'"'"' read -r id kind input options <<<"$1"; runCase "$2" "$3" "$id" "$kind" "$input" "$options"' \
            _ {} "$tool" "$work/$side"
    done
}

runAll "$caseList"

# The decodes: every fixed stream and every stream A's encodes wrote, through both builds.
decodeList="$work/decodes"
: >"$decodeList"
for f in "$work"/A/e*/out.jbg; do
    streams+=("$f")
done
for stream in "${streams[@]}"; do
    for options in "${decodeSets[@]}"; do
        n=$((n + 1))
        printf 'd%05d\tdecode\t%s\t%s\n' "$n" "$stream" "$options" >>"$decodeList"
    done
    n=$((n + 1))
    printf 'd%05d\tinfo\t%s\t%s\n' "$n" "$stream" "--json" >>"$decodeList"
    n=$((n + 1))
    printf 'd%05d\tinfo\t%s\t%s\n' "$n" "$stream" "" >>"$decodeList"
done
runAll "$decodeList"
cat "$decodeList" >>"$caseList"

differ=0
while IFS=$'\t' read -r id kind input options; do
    if ! diff -rq "$work/A/$id" "$work/B/$id" >/dev/null 2>&1; then
        differ=$((differ + 1))
        printf 'differs: %s %s %s [%s]\n' "$id" "$kind" "$input" "$options"
        diff -rq "$work/A/$id" "$work/B/$id" | sed 's/^/    /' | head -5
    fi
done <"$caseList"
total="$(wc -l <"$caseList")"
echo "$total cases, $differ differ (outputs, standard output and error, exit status); cases in $work"
[ "$differ" -eq 0 ]
