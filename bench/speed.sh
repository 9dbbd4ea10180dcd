#!/usr/bin/env bash
# The figures of the speed work outside the CPU, side by side in one run,
# each the best of REPEAT runs (default 9), as multiples of real time:
#   demo to WAV     the demo on the recompiler rendered to a WAV file by
#                   vellin: the whole program's wall time (each run replaces
#                   the file of the run before, as a render again does)
#   demo to new WAV the same rendered to a file that is not there yet (the
#                   old one removed before the clock starts): without the
#                   file system's cost of replacing a file
#   demo            the demo on the recompiler in vellin-debug (no output, no
#                   pacing)
#   demo LEVEL      the same with the audio loops at each instruction set this
#                   processor has (scalar: the reference forms), where the
#                   runner has --simd
#   lle-test lle    our microcode's song on the low-level signal processor,
#                   with its millions of signal-processor instructions a second
#   lle-test hle    the same song at high level
#
# Usage: bench/speed.sh [BUILD_DIR]   (default build/release, built when missing)
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build/release}"
. bench/common.sh
bench_need "$build" vellin vellin-debug songs -- src/vellin src/vellin-debug
demo="$build/songs/demo.miniusf" lle="$build/songs/lle-test.usf"
for song in "$demo" "$lle"; do
    [[ -f "$song" ]] || { echo "bench: $song missing (needs mips-linux-gnu-gcc)" >&2; exit 1; }
done
repeat="${REPEAT:-9}"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

stat() { awk -v k="$1" '$1 == k { print $2 }'; }
# Best wall time of the runner's runs with the given options; sets best,
# song_ms and rsp.
best_debug() {
    best="" song_ms="" rsp=""
    for ((i = 0; i < repeat; i++)); do
        out="$("$build/src/vellin-debug" --recompiler --stats "$@")"
        wall="$(stat wall_s <<<"$out")"
        if [[ -z "$best" ]] || awk -v a="$wall" -v b="$best" 'BEGIN { exit !(a < b) }'; then
            best="$wall" song_ms="$(stat song_ms <<<"$out")" rsp="$(stat rsp_instructions <<<"$out")"
        fi
    done
}
row() { # label seconds-of-music wall [rsp-instructions]
    awk -v l="$1" -v m="$2" -v w="$3" -v r="${4:-}" 'BEGIN {
        printf "%-22s %10.2f %10.4f %10.1f %14s\n", l, m, w, m / w, r == "" ? "-" : sprintf("%.1f", r / w / 1e6) }'
}

printf '%-22s %10s %10s %10s %14s\n' run music_s wall_s x_realtime rsp_minstr_s
best_debug "$demo"
music=$(awk -v ms="$song_ms" 'BEGIN { print ms / 1000 }')
# Best wall time of vellin's renders of the demo to $tmp/demo.wav; with
# "new", the file of the run before is removed first.
best_wav() {
    wav=""
    for ((i = 0; i < repeat; i++)); do
        [[ "$1" == new ]] && rm -f "$tmp/demo.wav"
        start=$(date +%s.%N)
        "$build/src/vellin" -q --recompiler -o "$tmp/demo.wav" "$demo" >/dev/null
        end=$(date +%s.%N)
        wall=$(awk -v a="$start" -v b="$end" 'BEGIN { print b - a }')
        if [[ -z "$wav" ]] || awk -v a="$wall" -v b="$wav" 'BEGIN { exit !(a < b) }'; then wav="$wall"; fi
    done
}
best_wav replace
row "demo to WAV" "$music" "$wav"
best_wav new
row "demo to new WAV" "$music" "$wav"
row "demo" "$music" "$best"
for level in scalar sse2 avx2; do
    "$build/src/vellin-debug" --simd "$level" --frames 1 "$demo" >/dev/null 2>&1 || continue
    best_debug --simd "$level" "$demo"
    row "demo $level" "$music" "$best"
done
for path in lle hle; do
    best_debug --rsp "$path" "$lle"
    row "lle-test $path" "$(awk -v ms="$song_ms" 'BEGIN { print ms / 1000 }')" "$best" \
        "$([[ $path == lle ]] && echo "$rsp")"
done
