#!/usr/bin/env bash
# Regenerates the stripe-order table's streams and reference layers with the independent Python
# encoder and decoder, and checks every stream against them. Run from anywhere; the shared folder
# defaults to ../shared beside the repository (set SHARED to name another).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../../.." && pwd)"
shared="${SHARED:-$root/../shared}"
oracle="python3 $shared/oracle/oracle.py"
cd "$here"

# A 3-plane picture: the top three bits of each pixel of the 8-plane one.
python3 - "$here/../dpinterop/grey8_120x90.pgm" grey3_120x90.pgm <<'PY'
import sys
data = open(sys.argv[1], 'rb').read()
fields, pos = [], 0
while len(fields) < 4:
    while data[pos:pos + 1].isspace():
        pos += 1
    if data[pos:pos + 1] == b'#':
        pos = data.index(b'\n', pos)
        continue
    start = pos
    while not data[pos:pos + 1].isspace():
        pos += 1
    fields.append(data[start:pos])
width, height, maxval = int(fields[1]), int(fields[2]), int(fields[3])
assert fields[0] == b'P5' and maxval == 255
pixels = data[pos + 1:pos + 1 + width * height]
with open(sys.argv[2], 'wb') as out:
    out.write(b'P5\n%d %d\n7\n' % (width, height))
    out.write(bytes(v >> 5 for v in pixels))
PY

# One group per picture and D: the coding settings and L0 of its streams.
groups=(
    "text ../dpinterop/text_200x150.pbm pbm 1 8 "
    "text ../dpinterop/text_200x150.pbm pbm 2 8 --tpbon --tpdon --dpon --dp-private derived"
    "text ../dpinterop/text_200x150.pbm pbm 3 4 --tpdon"
    "grey3 grey3_120x90.pgm pgm 1 8 --tpbon --tpdon"
    "grey3 grey3_120x90.pgm pgm 2 4 --dpon --dp-private derived"
    "grey3 grey3_120x90.pgm pgm 3 4 --tpbon --tpdon --dpon --dp-private derived"
)
for group in "${groups[@]}"; do
    read -r name image ext layers l0 settings <<<"$group"
    for order in 0 2 3 4 5 6; do
        for hitolo in "" --hitolo; do
            out="${name}_d${layers}_order${order}${hitolo:+_hitolo}.jbg"
            $oracle encode "$image" "$out" --layers "$layers" --l0 "$l0" --order "$order" $hitolo $settings >/dev/null
            $oracle check --full "$out" "$image" >/dev/null
        done
    done
    # The lower layers once per group: the settings change the coding, not the pixels.
    for ((d = 0; d < layers; d++)); do
        ref="${name}_d${layers}.layer${d}.${ext}"
        $oracle decode --full --layer "$d" "${name}_d${layers}_order3.jbg" "$ref" >/dev/null
        for stream in "${name}_d${layers}"_order*.jbg; do
            $oracle check --full --layer "$d" "$stream" "$ref" >/dev/null
        done
    done
done
