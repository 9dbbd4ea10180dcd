#!/usr/bin/env bash
# The recompiler's figures per song, side by side in one run:
#   rec/int      how many times faster the recompiler plays the song than the
#                interpreter (best wall time of REPEAT runs each, default 5)
#   comp/insn    instructions compiled over the distinct instructions compiled
#   bytes/insn   x86-64 code bytes per compiled MIPS instruction
#   int_steps    instructions the interpreter stepped for the recompiler
#   cold_steps   of those, at entries run before they are compiled
#   fallbacks    calls of interpreter routines from compiled code (that ran)
#   slow_paths   loads and stores the compiled fast path left to the slow path
#   rewritten    pages whose compiled code was cleared by a store or DMA
#
# Usage: bench/recompiler.sh [BUILD_DIR] [SONG ...]
#   BUILD_DIR  default build/release (built with the release preset when missing)
#   SONG       default every .usf/.miniusf in BUILD_DIR/songs
#   REC_OPTS   more vellin-debug options for the recompiler's runs
#              (REC_OPTS="--cold-steps 0": every block compiled at its first entry)
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build/release}"
shift || true
. bench/common.sh
bench_need "$build" vellin-debug songs -- src/vellin-debug
runner="$build/src/vellin-debug"
repeat="${REPEAT:-5}"
bench_songs "$build" "$@"

stat() { awk -v k="$1" '$1 == k { print $2 }'; }
# Best wall time of REPEAT runs with the given core option; out keeps the last run's --stats.
best_wall() {
    best=""
    for ((i = 0; i < repeat; i++)); do
        out="$("$runner" "$@" --stats "$song")"
        wall="$(stat wall_s <<<"$out")"
        if [[ -z "$best" ]] || awk -v a="$wall" -v b="$best" 'BEGIN { exit !(a < b) }'; then best="$wall"; fi
    done
}

printf '%-26s %9s %9s %9s %8s %10s %10s %10s %10s %10s %9s\n' song int_s rec_s rec/int comp/insn bytes/insn \
    int_steps cold_steps fallbacks slow_paths rewritten
for song in "${songs[@]}"; do
    best_wall --interpreter
    interp="$best"
    # shellcheck disable=SC2086
    best_wall --recompiler ${REC_OPTS:-}
    rec="$best"
    awk -v name="$(basename "$song")" -v i="$interp" -v r="$rec" \
        -v c="$(stat compiles_per_instruction <<<"$out")" -v b="$(stat bytes_per_instruction <<<"$out")" \
        -v s="$(stat interpreter_steps <<<"$out")" -v k="$(stat cold_steps <<<"$out")" -v f="$(stat fallback_calls <<<"$out")" \
        -v p="$(stat slow_path_calls <<<"$out")" -v w="$(stat invalidated_pages <<<"$out")" 'BEGIN {
            printf "%-26s %9.4f %9.4f %9.2f %8s %10s %10s %10s %10s %10s %9s\n", name, i, r, i / r, c, b, s, k, f, p, w }'
done
