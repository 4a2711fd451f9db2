#!/usr/bin/env bash
# Installs, builds, installs the VST3 bundle into ~/.vst3 and starts the standalone program.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${ONDREL_BUILD_DIR:-$root/build}

"$root/scripts/build.sh"

artefacts="$build_dir/deliverables/OndrelPlus_artefacts/Release"
mkdir -p "$HOME/.vst3"
rm -rf "$HOME/.vst3/Ondrel+.vst3"
cp -R "$artefacts/VST3/Ondrel+.vst3" "$HOME/.vst3/"
echo "Installed $HOME/.vst3/Ondrel+.vst3"

if [ -z "${DISPLAY:-}" ]; then
    echo "The standalone program needs an X display, and DISPLAY is not set." >&2
    echo "Run this from a desktop session (or start one, e.g. 'Xvfb :1 & export DISPLAY=:1')." >&2
    exit 1
fi
exec "$artefacts/Standalone/Ondrel+"
