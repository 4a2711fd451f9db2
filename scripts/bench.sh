#!/usr/bin/env bash
# Builds (Release) and runs the benchmark program: per engine and for the whole processor,
# ns per stereo sample and the real-time factor. Extra arguments go to the benchmark program
# (e.g. --benchmark_filter=Gate).
#
#   scripts/bench.sh --peers [--rounds N] [--core C]
# runs the project's benchmark side by side with the best open-source LV2 peer of each module
# (../shared/peers/run-peers.sh), interleaved on one pinned core, both on the same 30 s vocal, and
# prints per module and for the whole chain the project's cost, the best peer's and their ratio:
# CPU seconds per 10 s of 48 kHz stereo, minimum over the rounds (default 5 rounds on core 1).
# Figures of different runs are not comparable on a shared machine; compare within one table.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${ONDREL_BUILD_DIR:-$root/build}

if [ "${1:-}" != "--peers" ]; then
    "$root/scripts/build.sh" >/dev/null
    "$build_dir/bench/ondrel_bench" --benchmark_counters_tabular=true "$@"
    exit 0
fi

shift
rounds=5 core=1
while [ $# -gt 0 ]; do
    case "$1" in
        --rounds) rounds=$2; shift 2 ;;
        --core) core=$2; shift 2 ;;
        *) echo "usage: scripts/bench.sh --peers [--rounds N] [--core C]" >&2; exit 2 ;;
    esac
done

peers=$root/../shared/peers
[ -x "$peers/run-peers.sh" ] || { echo "no peer runner at $peers/run-peers.sh" >&2; exit 1; }
# The peers and what their runner builds with, from Debian's packages.
peer_packages=(calf-plugins lsp-plugins-lv2 x42-plugins zam-plugins dragonfly-reverb-lv2
               liblilv-dev libsndfile1-dev lv2-dev sox bc)
missing=()
for p in "${peer_packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    sudo_cmd=()
    [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
    "${sudo_cmd[@]}" apt-get update -qq
    DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# Only the benchmark program, once the build folder exists.
if [ -f "$build_dir/build.ninja" ]; then
    cmake --build "$build_dir" --parallel "${ONDREL_JOBS:-$(nproc)}" --target ondrel_bench >/dev/null
else
    "$root/scripts/build.sh" >/dev/null
fi

# Module of the peers' table -> the project's benchmark doing the same job. The saturation and
# distortion stages are measured with their oversampling, as the chain runs them.
modules="gate pitch eq deess comp mbsat drive verb delay"
declare -A benchmark=(
    [gate]=BM_Gate [pitch]=BM_PitchEngine [eq]=BM_EqSevenBands [deess]=BM_DeEssSplit [comp]=BM_CompVocal
    [mbsat]=BM_SatStage [drive]=BM_DriveStage [verb]=BM_Verb [delay]=BM_Delay [chain]=BM_ProcessorEveryModuleOn
)
filter="^($(printf '%s|' "${benchmark[@]}" | sed 's/|$//'))\$"

work=${TMPDIR:-/tmp}/ondrel-peers
mkdir -p "$work"
wav=$work/vocal30.wav
results=$(mktemp -d)
trap 'rm -rf "$results"' EXIT

for round in $(seq 1 "$rounds"); do
    echo "round $round of $rounds" >&2
    # The peer runner builds its host and the vocal on first use.
    "$peers/run-peers.sh" "$core" 1 "$wav" | awk 'NF == 3 && $3 ~ /^[0-9.]+$/ { print $1, $2, $3 }' >> "$results/peers"
    ONDREL_BENCH_WAV=$wav taskset -c "$core" "$build_dir/bench/ondrel_bench" --benchmark_filter="$filter" \
        --benchmark_format=csv 2>/dev/null |
        awk -F, '/^name,/ { for (i = 1; i <= NF; ++i) if ($i == "\"ns_per_sample\"" || $i == "ns_per_sample") col = i; next }
                 col && NF >= col { gsub (/"/, "", $1); printf "%s %.6f\n", $1, $col * 48000 * 10 * 1e-9 }' >> "$results/project"
done

for m in $modules chain; do echo "$m ${benchmark[$m]}"; done > "$results/map"
awk -v modules="$modules" -v rounds="$rounds" '
    FNR == 1 { ++file }
    file == 1 { bench[$1] = $2; next }
    file == 2 { key = $1 " " $2; if (! (key in peerBest) || $3 < peerBest[key]) peerBest[key] = $3; next }
    { if (! ($1 in own) || $2 < own[$1]) own[$1] = $2 }
    END {
        for (key in peerBest) {
            split (key, k, " ")
            if (! (k[2] in best) || peerBest[key] < best[k[2]]) { best[k[2]] = peerBest[key]; bestName[k[2]] = k[1] }
        }
        printf "CPU seconds per 10 s of 48 kHz stereo, minimum of %d interleaved rounds on one core\n", rounds
        printf "%-7s %-27s %9s  %-14s %9s  %s\n", "module", "project benchmark", "project", "best peer", "peer", "peer/project"
        n = split (modules, list, " ")
        for (i = 1; i <= n; ++i) {
            m = list[i]; b = bench[m]
            sum += best[m]
            ratio = (own[b] > 0) ? best[m] / own[b] : 0
            printf "%-7s %-27s %9.4f  %-14s %9.4f  %.2f\n", m, b, own[b], bestName[m], best[m], ratio
        }
        b = bench["chain"]
        printf "%-7s %-27s %9.4f  %-14s %9.4f  %.2f\n", "chain", b, own[b], "nine in a row", sum, (own[b] > 0) ? sum / own[b] : 0
    }' "$results/map" "$results/peers" "$results/project"
