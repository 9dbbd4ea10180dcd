#!/usr/bin/env bash
# Renders every test song with every CPU core into the null output (no sound
# device, no pacing) and prints, per song and core: emulated seconds, wall
# seconds, the multiple of real time and emulated instructions per second;
# for songs whose audio tasks also run on the low-level signal processor (our
# own microcode: its first frames run tasks and no "did not halt" report), the
# multiple of real time with --rsp lle and the signal processor's millions of
# instructions per second of wall time.
# For the recompiler also the blocks compiled, the share of instructions
# compiled as calls of the interpreter's routines, the code generated and
# the pages whose code was rewritten.
#
# Usage: bench/run.sh [BUILD_DIR] [SONG ...]
#   BUILD_DIR  a configured build tree (default: build/release, built with the
#              release preset when missing)
#   SONG       songs to run (default: every .usf/.miniusf in BUILD_DIR/songs)
# Environment: REPEAT (runs per song and core, best wall time kept; default 3).
set -euo pipefail
cd "$(dirname "$0")/.."

build="${1:-build/release}"
shift || true
. bench/common.sh
bench_need "$build" vellin-debug songs -- src/vellin-debug
runner="$build/src/vellin-debug"
repeat="${REPEAT:-3}"
bench_songs "$build" "$@"

# The cores this build has, with the runner option that selects each.
cores=("interpreter:--interpreter" "recompiler:--recompiler")

stat() { awk -v k="$1" '$1 == k { print $2 }'; }

# Best wall time of REPEAT runs of the runner with the given options; sets
# best, frames, song_ms and rsp_instr.
best_run() {
    best=""
    for ((i = 0; i < repeat; i++)); do
        out="$("$runner" "$@" --stats "$song")"
        wall="$(stat wall_s <<<"$out")"
        if [[ -z "$best" ]] || awk -v a="$wall" -v b="$best" 'BEGIN { exit !(a < b) }'; then
            best="$wall"
            frames="$(stat frames <<<"$out")"
            song_ms="$(stat song_ms <<<"$out")"
            rsp_instr="$(stat rsp_instructions <<<"$out")"
        fi
    done
}

printf '%-28s %-12s %10s %10s %10s %12s %10s %12s %8s %9s %9s %7s\n' song core emulated_s wall_s x_realtime \
    minstr_per_s lle_x_rt rsp_minstr_s blocks fallback% code_kib rewrit
for song in "${songs[@]}"; do
    for entry in "${cores[@]}"; do
        core="${entry%%:*}"
        option="${entry#*:}"
        # The instruction count is exact and the same every run (the song
        # ends at the same point); it is taken in a run of its own because
        # counting costs time.
        counted="$("$runner" $option --stats --count-instructions "$song")"
        instructions="$(stat instructions <<<"$counted")"
        best_run $option
        hle_wall="$best" hle_frames="$frames" hle_ms="$song_ms"
        lle_wall="" lle_instr=""
        probe="$("$runner" $option --rsp lle --frames 10 --stats "$song")"
        if ! grep -q "did not halt" <<<"$probe" && [[ "$(stat rsp_lle_tasks <<<"$probe")" != 0 ]]; then
            best_run $option --rsp lle
            lle_wall="$best" lle_instr="$rsp_instr"
        fi
        blocks="$(stat blocks <<<"$counted")"
        compiled="$(stat block_instructions <<<"$counted")"
        fallbacks="$(stat fallback_instructions <<<"$counted")"
        code="$(stat code_bytes <<<"$counted")"
        rewritten="$(stat invalidated_pages <<<"$counted")"
        awk -v name="$(basename "$song")" -v core="$core" -v ms="$hle_ms" -v frames="$hle_frames" \
            -v wall="$hle_wall" -v n="$instructions" -v lwall="$lle_wall" -v rn="$lle_instr" \
            -v blocks="${blocks:--}" -v compiled="${compiled:-0}" -v fallbacks="${fallbacks:-0}" \
            -v code="${code:-}" -v rewritten="${rewritten:--}" 'BEGIN {
                emulated = ms > 0 ? ms / 1000 : frames / 60   # songs without sound: 60 retraces a second
                lle = lwall == "" ? sprintf("%10s %12s", "-", "-") \
                                  : sprintf("%10.1f %12.1f", emulated / lwall, rn / lwall / 1e6)
                share = compiled > 0 ? sprintf("%.1f", 100 * fallbacks / compiled) : "-"
                kib = code != "" ? sprintf("%.1f", code / 1024) : "-"
                printf "%-28s %-12s %10.2f %10.3f %10.1f %12.1f %s %8s %9s %9s %7s\n", name, core, emulated, wall,
                       emulated / wall, n / wall / 1e6, lle, blocks, share, kib, rewritten
            }'
    done
done
