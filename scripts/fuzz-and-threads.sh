#!/usr/bin/env bash
# The two CI checks beside the test suites, each with its own clang build folder:
#   fuzz     every fuzz target for a fixed number of runs from a fixed seed on a scratch copy of
#            its corpus (AddressSanitizer, UndefinedBehaviorSanitizer, libFuzzer), so that a
#            landing never depends on luck; any finding fails.
#   threads  the 16-thread encode/decode test under ThreadSanitizer; any report fails.
# With no argument both run. FUZZ_RUNS_SCALE (default 1) multiplies every target's runs.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
jobs="${JBG_BUILD_JOBS:-$(nproc)}"
bash "$root/scripts/install-deps.sh"
steps=("$@")
[ ${#steps[@]} -ne 0 ] || steps=(fuzz threads)

# Runs per target, chosen so that each takes about a minute on the shared 2-core development
# machine. The rate is no guide: it falls by several times once a run reaches the larger images
# and varies with the machine's load, so the counts come from timed runs from this seed.
declare -A fuzzRuns=([decodeFuzzer]=22000 [chunkedDecodeFuzzer]=110000 [roundTripFuzzer]=2000 [headerHostFuzzer]=40000 [tiffReaderFuzzer]=2200000 [faxDecodeFuzzer]=65000)

# libFuzzer's runtime is a separate package on Debian; clang links without it until -fsanitize=fuzzer.
checkFuzzerRuntime() {
    local probe
    probe="$(mktemp -d)"
    echo 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }' >"$probe/probe.cpp"
    if ! clang++ -fsanitize=fuzzer,address,undefined "$probe/probe.cpp" -o "$probe/probe" 2>"$probe/log"; then
        cat "$probe/log" >&2
        echo "clang++ cannot link -fsanitize=fuzzer: install libclang-rt-dev (scripts/install-deps.sh does)" >&2
        rm -rf "$probe"
        return 1
    fi
    rm -rf "$probe"
}

runFuzz() {
    checkFuzzerRuntime
    local build="$root/build-fuzz"
    CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DJBG_BUILD_FUZZERS=ON -DJBG_BUILD_TESTS=OFF -DJBG_BUILD_TOOLS=OFF -DJBG_SANITIZE=address,undefined \
        -DJBG_WARNINGS_AS_ERRORS=ON >/dev/null
    cmake --build "$build" -j "$jobs"
    local scale="${FUZZ_RUNS_SCALE:-1}"
    local failed=0
    local source target scratch runs started status
    for source in "$root"/fuzz/*Fuzzer.cpp; do
        target="$(basename "$source" .cpp)"
        if [ -z "${fuzzRuns[$target]:-}" ]; then
            echo "fuzz: $target has no run count in scripts/fuzz-and-threads.sh" >&2
            failed=1
            continue
        fi
        runs=$((fuzzRuns[$target] * scale))
        # New units and any crash file go to the scratch copy; the committed corpus is only read.
        scratch="$build/runs/$target"
        rm -rf "$scratch"
        mkdir -p "$scratch/corpus" "$scratch/artifacts"
        cp "$root/fuzz/corpus/$target"/* "$scratch/corpus/"
        echo "== fuzz $target: $runs runs, seed 1"
        started=$SECONDS
        status=0
        # The build makes every sanitizer report fatal (-fno-sanitize-recover=all); libFuzzer then
        # saves the input and exits non-zero, as it does for a leak, a timeout or too much memory.
        # The same runs take from half a minute to several minutes, as the mutations happen to reach
        # large images or not; the time cap only keeps a slow draw from holding CI for long.
        ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
            "$build/fuzz/$target" -seed=1 -runs="$runs" -max_total_time=600 -max_len=4096 -rss_limit_mb=2048 -timeout=25 \
            -print_final_stats=1 -artifact_prefix="$scratch/artifacts/" "$scratch/corpus" \
            >"$scratch/log" 2>&1 || status=$?
        grep -E '^stat::(number_of_executed_units|average_exec_per_sec|peak_rss_mb)' "$scratch/log" || true
        echo "fuzz $target: exit $status after $((SECONDS - started)) s"
        if [ "$status" -ne 0 ]; then
            tail -n 60 "$scratch/log" >&2
            ls -l "$scratch/artifacts" >&2
            failed=1
        fi
    done
    return "$failed"
}

runThreads() {
    local build="$root/build-tsan"
    CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DJBG_SANITIZE=thread -DJBG_BUILD_TOOLS=OFF -DJBG_WARNINGS_AS_ERRORS=ON >/dev/null
    cmake --build "$build" -j "$jobs" --target jbgtests jbgfilter
    echo "== ThreadSanitizer: ConcurrentCoding"
    local log="$build/concurrent-coding.log"
    local status=0
    # A report stops the program at once (halt_on_error) with a non-zero exit.
    TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1" \
        "$build/tests/jbgtests" --gtest_filter='ConcurrentCoding.*' >"$log" 2>&1 || status=$?
    tail -n 200 "$log"
    # A filter that matches nothing passes too: the test must have run.
    if [ "$status" -eq 0 ] && ! grep -q '^\[  PASSED  \] 1 test\.' "$log"; then
        echo "threads: the concurrent coding test did not run" >&2
        status=1
    fi
    echo "threads: exit $status"
    return "$status"
}

for step in "${steps[@]}"; do
    started=$SECONDS
    case "$step" in
    fuzz) runFuzz ;;
    threads) runThreads ;;
    *)
        echo "unknown step: $step (fuzz, threads)" >&2
        exit 2
        ;;
    esac
    echo "== step $step: $((SECONDS - started)) s"
done
