#!/usr/bin/env bash
# Fails unless an installed kernel library's dynamic symbol table defines exactly the functions
# that the installed headers declare for it (JBG_KERNEL_API): a further export is something a
# host could bind to without a declaration (a test switch, a copy of C++ runtime code), and a
# missing one is a declaration that cannot link.
# Usage: check-kernel-exports.sh LIBRARY INCLUDE_DIR   (INCLUDE_DIR holds jbgfilter/*.h)
set -euo pipefail
library="$1"
include="$2"
fail() { echo "check-kernel-exports: $*" >&2; exit 1; }
[ -f "$library" ] || fail "no library $library"
ls "$include"/jbgfilter/*.h >/dev/null 2>&1 || fail "no headers in $include/jbgfilter"

# The declared names: the identifier in front of the parameter list of every declaration that
# the export macro opens, wherever its line breaks fall.
declared="$(cat "$include"/jbgfilter/*.h | grep -v "^[[:space:]]*#" | tr '\n' ' ' |
    grep -oE 'JBG_KERNEL_API[^;{}()#]*\(' | sed -E 's/[[:space:]]*\($//; s/.*[^A-Za-z0-9_]//' | sort -u)"
[ -n "$declared" ] || fail "the headers in $include declare no kernel function"
exported="$(nm -D --defined-only "$library" | awk 'NF >= 3 { print $3 }' | sed 's/@.*//' | sort -u)"

extra="$(comm -13 <(echo "$declared") <(echo "$exported") | tr '\n' ' ')"
missing="$(comm -23 <(echo "$declared") <(echo "$exported") | tr '\n' ' ')"
[ -z "$extra" ] || fail "$library exports what no installed header declares: $extra"
[ -z "$missing" ] || fail "$library lacks declared functions: $missing"
echo "kernel exports: $(echo "$exported" | wc -l) functions, as the headers declare them"
