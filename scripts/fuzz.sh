#!/usr/bin/env bash
# Builds the libFuzzer targets of tests/fuzz with clang (everything instrumented, with
# AddressSanitizer and UndefinedBehaviorSanitizer) into build-fuzz/ and runs each for the given
# number of seconds on a copy of its seed corpus, then prints per target the executions, the
# coverage of the corpus it ended with and its findings.
#
#   scripts/fuzz.sh [seconds] [target...]      targets: state preset reply endpoint (default: all)
#
# ONDREL_FUZZ_WORKERS (default 2) parallel fuzzing processes per target; ONDREL_FUZZ_CAMPAIGNS
# (default 1) targets run side by side; ONDREL_JOBS compile jobs. Inputs that crash, hang (5 s),
# leak or exceed 2 GiB land in the run's findings folder; a finding worth keeping belongs in
# tests/fuzz/regressions/<target>/, which the ordinary tests replay.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

seconds=${1:-60}
[ $# -gt 0 ] && shift
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(state preset reply endpoint)
case "$seconds" in ''|*[!0-9]*) echo "usage: $0 [seconds] [state|preset|reply|endpoint ...]" >&2; exit 2 ;; esac
for target in "${targets[@]}"; do
    case "$target" in state|preset|reply|endpoint) ;; *) echo "unknown fuzz target: $target" >&2; exit 2 ;; esac
done

fuzz_dir=${ONDREL_FUZZ_BUILD_DIR:-$root/build-fuzz}
run_dir=${ONDREL_FUZZ_RUN_DIR:-$fuzz_dir/runs/$(date -u +%Y%m%d-%H%M%S)}
workers=${ONDREL_FUZZ_WORKERS:-2}
campaigns=${ONDREL_FUZZ_CAMPAIGNS:-1}

"$root/scripts/install-deps.sh"

# libFuzzer and clang's sanitizer runtimes.
missing=()
for package in clang libclang-rt-14-dev; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done
if [ ${#missing[@]} -gt 0 ]; then
    sudo_cmd=()
    [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
    echo "Installing: ${missing[*]}"
    "${sudo_cmd[@]}" apt-get update -qq
    DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

export CCACHE_SLOPPINESS=${CCACHE_SLOPPINESS:-time_macros,include_file_mtime,include_file_ctime}
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$root}

# A tree of its own: the fuzzer's instrumentation must never reach the product's build. Its
# libcurl is built there once, with clang.
cmake -S "$root" -B "$fuzz_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DONDREL_FUZZ=ON \
      -DONDREL_BUILD_TESTS=OFF -DONDREL_BUILD_BENCH=OFF -DONDREL_BUILD_TOOLS=OFF >/dev/null
cmake --build "$fuzz_dir" --parallel "${ONDREL_JOBS:-$(nproc)}" \
      --target "${targets[@]/#/ondrel_fuzz_}"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$root/scripts/lsan-suppressions.txt}

max_len_of() { case "$1" in endpoint) echo 8192 ;; *) echo 65536 ;; esac; }
dictionary_of() {
    case "$1" in
        state|preset) echo "$root/tests/fuzz/dictionaries/xml.dict" ;;
        reply) echo "$root/tests/fuzz/dictionaries/json.dict" ;;
        endpoint) echo "$root/tests/fuzz/dictionaries/endpoint.dict" ;;
    esac
}

# Fork mode keeps fuzzing after a finding, so one run can collect several.
run_target() {
    local target=$1 dir=$run_dir/$1
    mkdir -p "$dir/corpus" "$dir/findings"
    cp "$root/tests/fuzz/corpus/$target/"* "$dir/corpus/"
    (cd "$dir" && "$fuzz_dir/tests/fuzz/ondrel_fuzz_$target" -fork="$workers" -ignore_crashes=1 \
        -ignore_timeouts=1 -ignore_ooms=1 -max_total_time="$seconds" -timeout=5 -rss_limit_mb=2048 \
        -max_len="$(max_len_of "$target")" -dict="$(dictionary_of "$target")" -artifact_prefix=findings/ \
        corpus >fuzz.log 2>&1) || true
    # The corpus it ended with, run once: the coverage it reaches.
    (cd "$dir" && "$fuzz_dir/tests/fuzz/ondrel_fuzz_$target" -runs=0 -timeout=5 -rss_limit_mb=2048 \
        -max_len="$(max_len_of "$target")" corpus >coverage.log 2>&1) || true
}

echo "Fuzzing ${targets[*]} for $seconds s each with $workers workers; logs and findings in $run_dir"
running=0
for target in "${targets[@]}"; do
    run_target "$target" &
    running=$((running + 1))
    if [ "$running" -ge "$campaigns" ]; then
        wait -n || true
        running=$((running - 1))
    fi
done
wait

printf '\n%-9s %12s %8s %8s %8s  %s\n' target executions cov ft corpus findings
for target in "${targets[@]}"; do
    dir=$run_dir/$target
    # Fork mode's progress lines: "#<executions>: cov: <n> ft: <n> corp: <n> ...".
    executions=$(grep -oE '^#[0-9]+: cov' "$dir/fuzz.log" | tail -n 1 | tr -dc '0-9')
    inited=$(grep -E 'INITED|DONE' "$dir/coverage.log" | tail -n 1)
    cov=$(sed -nE 's/.* cov: ([0-9]+).*/\1/p' <<<"$inited")
    ft=$(sed -nE 's/.* ft: ([0-9]+).*/\1/p' <<<"$inited")
    corpus=$(find "$dir/corpus" -type f | wc -l)
    findings=$(find "$dir/findings" -type f | wc -l)
    printf '%-9s %12s %8s %8s %8s  %s\n' "$target" "${executions:-?}" "${cov:-?}" "${ft:-?}" "$corpus" "$findings"
done

status=0
for target in "${targets[@]}"; do
    for file in "$run_dir/$target/findings/"*; do
        [ -e "$file" ] || continue
        status=1
        echo "$target: $file"
    done
done
[ "$status" -eq 0 ] || echo "Run $fuzz_dir/tests/fuzz/ondrel_fuzz_<target> <finding> to see its sanitizer or check report."
exit "$status"
