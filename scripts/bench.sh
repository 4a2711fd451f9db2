#!/usr/bin/env bash
# Builds (Release) and runs the benchmark program: per engine and for the whole processor,
# ns per stereo sample and the real-time factor. Extra arguments go to the benchmark program
# (e.g. --benchmark_filter=Gate).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${ONDREL_BUILD_DIR:-$root/build}

"$root/scripts/build.sh" >/dev/null
"$build_dir/bench/ondrel_bench" --benchmark_counters_tabular=true "$@"
