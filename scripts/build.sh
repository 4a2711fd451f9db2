#!/usr/bin/env bash
# Installs the dependencies and builds the VST3 plug-in, the standalone program, the test host,
# the tests and the benchmark (Release) into build/ (or $ONDREL_BUILD_DIR).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

"$root/scripts/install-deps.sh"

export CCACHE_SLOPPINESS=${CCACHE_SLOPPINESS:-time_macros,include_file_mtime,include_file_ctime}
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$root}

build_dir=${ONDREL_BUILD_DIR:-$root/build}
cmake -S "$root" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release "$@"
cmake --build "$build_dir" --parallel "${ONDREL_JOBS:-$(nproc)}"
