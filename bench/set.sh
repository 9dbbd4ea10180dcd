#!/usr/bin/env bash
# Converts every test song to FLAC twice: with -j (one song per core at once)
# and one song at a time (-j 1), and prints for each the music rendered, the
# wall-clock seconds and the seconds of music per wall second.
#
# Usage: bench/set.sh [BUILD_DIR] [SONG ...]
#   BUILD_DIR  default build/release, built when missing
#   SONG       the set (default: every .usf/.miniusf in BUILD_DIR/songs)
# Environment: JOBS (songs at once for the first run; default: the cores).
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build/release}"
shift || true
if [[ ! -x "$build/src/vellin" ]]; then
    cmake --preset release >/dev/null
    cmake --build --preset release --target vellin songs >/dev/null
fi
shopt -s nullglob
songs=("$@")
if [[ ${#songs[@]} -eq 0 ]]; then songs=("$build"/songs/*.usf "$build"/songs/*.miniusf); fi
if [[ ${#songs[@]} -eq 0 ]]; then
    echo "bench: no songs in $build/songs (needs mips-linux-gnu-gcc)" >&2
    exit 1
fi
jobs="${JOBS:-$(nproc)}"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

run() { # label jobs
    local out="$tmp/$1" start end summary
    start=$(date +%s.%N)
    summary=$("$build/src/vellin" -q -j "$2" -o "$out/" "${songs[@]}" | tail -1)
    end=$(date +%s.%N)
    # "N of M songs written to DIR/ (M:SS of music in S s)"
    local music
    music=$(sed -n 's/.*(\([0-9:]*\) of music.*/\1/p' <<<"$summary" | awk -F: '{ s = 0; for (i = 1; i <= NF; i++) s = s * 60 + $i; print s }')
    awk -v l="$1" -v j="$2" -v m="$music" -v a="$start" -v b="$end" \
        'BEGIN { w = b - a; printf "%-12s %6d %10d %10.2f %14.1f\n", l, j, m, w, m / w }'
}

printf '%-12s %6s %10s %10s %14s\n' run jobs music_s wall_s music_per_wall
echo "songs: ${#songs[@]}"
run parallel "$jobs"
run one-by-one 1
