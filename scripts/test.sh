#!/usr/bin/env bash
# Installs, builds and runs every test. Tests that need a display get a private Xvfb server,
# started here and stopped on exit.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${ONDREL_BUILD_DIR:-$root/build}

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
for _ in $(seq 1 100); do
    [ -s "$work/display" ] && break
    sleep 0.1
done
[ -s "$work/display" ] || { echo "Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$(head -n 1 "$work/display")"

# Proxies from the environment must not redirect the tests' local HTTPS traffic.
unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY ALL_PROXY all_proxy no_proxy NO_PROXY

ctest --test-dir "$build_dir" --output-on-failure --parallel "${ONDREL_JOBS:-$(nproc)}" "$@"
