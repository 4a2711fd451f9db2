#!/usr/bin/env bash
# The standalone program starts on an X display and shows its window.
set -euo pipefail
program=$1

if [ -z "${DISPLAY:-}" ]; then
    echo "This test needs an X display (scripts/test.sh starts Xvfb for it)." >&2
    exit 1
fi

home=$(mktemp -d)
HOME="$home" "$program" >"$home/out.log" 2>&1 &
pid=$!
trap 'kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; rm -rf "$home"' EXIT

# A loaded machine can take many seconds to start the program: wait for the window itself, up to
# a generous deadline.
deadline=$((SECONDS + 40))
while [ "$SECONDS" -lt "$deadline" ]; do
    if ! kill -0 "$pid" 2>/dev/null; then
        echo "The standalone program exited early:" >&2
        cat "$home/out.log" >&2
        exit 1
    fi
    if xwininfo -root -tree 2>/dev/null | grep -q '"Ondrel+"'; then
        echo "window shown"
        exit 0
    fi
    sleep 0.1
done
echo "No window named Ondrel+ appeared within 40 s" >&2
exit 1
