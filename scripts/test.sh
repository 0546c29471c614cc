#!/usr/bin/env bash
# Checks that every C and C++ source is formatted as .clang-format says, then builds and runs the
# whole test suite twice: a Release build, then one with AddressSanitizer and
# UndefinedBehaviorSanitizer and the codec's invariant checks (JBG_ASSERTS). Set JBG_SHARED_DIR to the shared data folder to run the
# opt-in tests over the full conformance, golden and corpus sets as well.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/scripts/install-deps.sh"
jobs="$(nproc)"
echo "== clang-format"
unformatted="$(cd "$root" && git ls-files -z '*.cpp' '*.h' '*.c' | xargs -0 clang-format --dry-run 2>&1 | grep -c 'warning:' || true)"
if [ "$unformatted" != 0 ]; then
    (cd "$root" && git ls-files -z '*.cpp' '*.h' '*.c' | xargs -0 clang-format --dry-run 2>&1 | grep 'warning:' | cut -d: -f1 | sort -u) >&2
    echo "clang-format: $unformatted places differ from .clang-format; run clang-format -i on the files above" >&2
    exit 1
fi
for variant in release sanitize; do
    build="$root/build-$variant"
    if [ "$variant" = release ]; then
        # The tree scripts/run-sample.sh makes, so that the tool (build/jbig) and the Python
        # package (build/python) are where the README says after either script.
        build="$root/build"
        cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DJBG_WARNINGS_AS_ERRORS=ON >/dev/null
    else
        cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DJBG_SANITIZE=address,undefined \
            -DJBG_ASSERTS=ON -DJBG_WARNINGS_AS_ERRORS=ON >/dev/null
    fi
    cmake --build "$build" -j "$jobs"
    echo "== $variant tests"
    ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
        ctest --test-dir "$build" --output-on-failure -j "$jobs"
done
