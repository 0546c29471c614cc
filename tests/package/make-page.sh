#!/usr/bin/env bash
# Writes to standard output the small page the package tests round-trip: a 100 x 70 PBM (the width
# not a multiple of 8, the padding bits 0) of diagonal bands and a block, so that every layer of a
# three-layer file has something to code (70 >= 8 * 2^3).
set -euo pipefail
printf 'P4\n100 70\n'
for y in $(seq 0 69); do
    for b in $(seq 0 12); do
        v=$(( ((y + b * 8) / 6 % 2) * 0xF0 | (y > 10 && y < 50 && b > 2 && b < 9) * 0x0F ))
        if (( b == 12 )); then v=$(( v & 0xF0 )); fi
        printf "\\x$(printf %02x "$v")"
    done
done
