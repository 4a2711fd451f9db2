#!/usr/bin/env bash
# Installs, builds and runs every test; then builds the engine, processor and assistant tests
# again with AddressSanitizer and UndefinedBehaviorSanitizer and runs them (the assistant's JSON
# reader, reply parser, transport callbacks and request thread take untrusted input). Tests that
# need a display get a private Xvfb server, started here and stopped on exit.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${ONDREL_BUILD_DIR:-$root/build}
sanitize_dir=${ONDREL_SANITIZE_BUILD_DIR:-$root/build-sanitize}
jobs=${ONDREL_JOBS:-$(nproc)}

"$root/scripts/build.sh"

work=$(mktemp -d)
xvfb_pid=
cleanup() {
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

Xvfb -displayfd 9 -screen 0 1600x1000x24 -nolisten tcp 9>"$work/display" >/dev/null 2>&1 &
xvfb_pid=$!
# Up to 30 s: a loaded machine can be slow to start it.
for _ in $(seq 1 300); do
    [ -s "$work/display" ] && break
    sleep 0.1
done
[ -s "$work/display" ] || { echo "Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$(head -n 1 "$work/display")"

# Proxies from the environment must not redirect the tests' local HTTPS traffic.
unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY ALL_PROXY all_proxy no_proxy NO_PROXY

ctest --test-dir "$build_dir" --output-on-failure --parallel "$jobs" "$@"

echo "Engine, processor and assistant tests with AddressSanitizer and UndefinedBehaviorSanitizer"
sanitize_start=$(date +%s)
cmake -S "$root" -B "$sanitize_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DONDREL_SANITIZE=ON \
      -DONDREL_BUILD_BENCH=OFF -DONDREL_BUILD_TOOLS=OFF -DONDREL_CURL_ROOT="$build_dir/_deps/curl" >/dev/null
cmake --build "$sanitize_dir" --parallel "$jobs" --target ondrel_engine_tests ondrel_processor_tests ondrel_assistant_tests
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 LSAN_OPTIONS="suppressions=$root/scripts/lsan-suppressions.txt" \
    ctest --test-dir "$sanitize_dir" --output-on-failure --parallel "$jobs" -L "engines|processor|assistant"
echo "Sanitizer stage: $(( $(date +%s) - sanitize_start )) s"
