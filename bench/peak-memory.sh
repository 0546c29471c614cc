#!/usr/bin/env bash
# Peak resident memory of jbig (GNU time's %M, in KiB) for large streams read whole: decode and
# info of 256, 400 and 900 MiB streams whose header leaves the height to a NEWLEN at the end (the
# module's height scan runs) and of the same streams with the height in the header, from a file
# and from a pipe, each under a budget a little above the stream; then a batch of three 300 MiB
# streams with -j 3 under one budget of 320M. The bulk of each stream is one COMMENT segment, so
# that it is made and decoded in seconds; a pipe of 256 MiB under 100M is refused. Prints one
# line per run with the budget it was under and the exit status.
# Usage: bench/peak-memory.sh [--jbig PATH] [--dir DIR]   (about 4 GB of scratch space)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
jbig="$root/build-rel/jbig"
scratch=""
while [ $# -gt 0 ]; do
    case "$1" in
    --jbig) jbig="$2"; shift 2 ;;
    --dir) scratch="$2"; shift 2 ;;
    *) echo "usage: bench/peak-memory.sh [--jbig PATH] [--dir DIR]" >&2; exit 2 ;;
    esac
done
[ -x /usr/bin/time ] || bash "$root/scripts/install-deps.sh"
[ -x "$jbig" ] || { echo "no jbig at $jbig (build it, or give --jbig PATH)" >&2; exit 2; }
if [ -z "$scratch" ]; then
    scratch="$(mktemp -d)"
    trap 'rm -rf "$scratch"' EXIT
fi
mkdir -p "$scratch/out"

# make STREAM MIB OPEN: one 8-pixel line, a COMMENT of MIB MiB, and with OPEN=1 a header height
# of 0xFFFF with VLENGTH and a NEWLEN of 1 behind the stripe.
make_stream() {
    python3 - "$1" "$2" "$3" <<'EOF'
import struct, sys
path, mib, open_height = sys.argv[1], int(sys.argv[2]), sys.argv[3] == "1"
header = bytes([0, 0, 1, 0]) + struct.pack(">III", 8, 0xFFFF if open_height else 1, 1)
header += bytes([0, 0, 0, 0x20 if open_height else 0])
with open(path, "wb") as f:
    f.write(header + b"\xff\x07" + struct.pack(">I", mib << 20))
    block = bytes(1 << 20)
    for _ in range(mib):
        f.write(block)
    f.write(b"\xff\x02")
    if open_height:
        f.write(b"\xff\x05" + struct.pack(">I", 1))
EOF
}

# peak LABEL BUDGET COMMAND...: runs the command, prints its peak and exit status.
peak() {
    local label="$1" budget="$2"
    shift 2
    local report="$scratch/time.txt" status=0
    /usr/bin/time -o "$report" -f "%M" "$@" >/dev/null 2>"$scratch/err.txt" || status=$?
    printf '%-44s budget %-6s peak %8s KiB  exit %s\n' "$label" "$budget" "$(tail -n 1 "$report")" "$status"
}

echo "jbig: $jbig"
for mib in 256 400 900; do
    # The default budget of 1G for the largest, as a user would run it; 20 MiB above the stream
    # for the others.
    if [ "$mib" -eq 900 ]; then budget=1G; else budget="$((mib + 20))M"; fi
    for open in 1 0; do
        stream="$scratch/s$mib-$open.jbg"
        make_stream "$stream" "$mib" "$open"
        what="height in the header"
        [ "$open" -eq 1 ] && what="height from NEWLEN"
        peak "decode $mib MiB, $what, file" "$budget" \
            "$jbig" decode -f --max-memory "$budget" "$stream" "$scratch/out/one.pbm"
        peak "decode $mib MiB, $what, pipe" "$budget" \
            bash -c 'cat "$2" | "$1" decode -f --max-memory "$3" - "$4"' _ "$jbig" "$stream" "$budget" \
            "$scratch/out/one.pbm"
        peak "info $mib MiB, $what, file" "(1G)" "$jbig" info "$stream"
        if [ "$mib" -eq 256 ] && [ "$open" -eq 1 ]; then
            # Refused once past the budget ("too large to read whole"), exit 1.
            peak "decode $mib MiB, pipe over the budget" 100M \
                bash -c 'cat "$2" | "$1" decode -f --max-memory 100M - "$3"' _ "$jbig" "$stream" \
                "$scratch/out/one.pbm"
        fi
        rm -f "$stream"
    done
done

for name in a b c; do
    make_stream "$scratch/$name.jbg" 300 1
done
peak "decode -j 3, three 300 MiB, height from NEWLEN" 320M \
    "$jbig" decode -f -j 3 --max-memory 320M -o "$scratch/out" "$scratch/a.jbg" "$scratch/b.jbg" "$scratch/c.jbg"
rm -f "$scratch"/[abc].jbg
