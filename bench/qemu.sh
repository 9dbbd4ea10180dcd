#!/usr/bin/env bash
# The compute-bound songs against QEMU's MIPS translator. Each song's work
# (songs/compute/work.h: compute.usf, and compute-int.usf, its integer-only
# build) is also built as a Linux MIPS program (songs/compute/linux.c, the
# songs' compiler and flags, as many retraces as the song plays) and run under
# qemu-mips; the song itself runs on the interpreter and on the recompiler
# into the null output. Prints per song and runner: instructions, seconds,
# millions of instructions per second, and the recompiler's speed over the
# interpreter's and over QEMU's. The same program built for the host (cc -O2)
# gives the native row, and the recompiler's line says how many times faster
# native code is (nat/rec).
#
# The instruction count is the song's (exact, from --count-instructions):
# QEMU runs the same work without the driver's few instructions a retrace
# (interrupt handler, audio interface), which the count includes. QEMU's
# seconds are net of its start-up (a run of zero retraces is subtracted). The
# songs' few 64-bit multiplies and divides a retrace (compute/pageend.S), which
# qemu-mips's 32-bit processors lack, are left out there (see linux.c).
#
# Usage: bench/qemu.sh [BUILD_DIR]
#   BUILD_DIR  a configured build tree (default: build/release, built with the
#              release preset when missing)
# Environment: REPEAT (runs per song and runner, best time kept; default 3).
set -euo pipefail
cd "$(dirname "$0")/.."

build="${1:-build/release}"
repeat="${REPEAT:-3}"
. bench/common.sh
bench_need "$build" vellin-debug songs -- src/vellin-debug songs/compute-int.usf
runner="$build/src/vellin-debug"

# Bench-only tools, installed here (never by the tests) when missing.
if ! command -v mips-linux-gnu-gcc >/dev/null || ! command -v qemu-mips >/dev/null; then
    echo "bench: installing gcc-mips-linux-gnu and qemu-user for the QEMU comparison (apt-get)" >&2
    SUDO=""
    if [[ "$(id -u)" -ne 0 ]]; then SUDO=sudo; fi
    $SUDO apt-get update >/dev/null
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends gcc-mips-linux-gnu qemu-user >/dev/null
fi

# The songs' flags (songs/CMakeLists.txt) less the console's linker script.
cflags=(-march=vr4300 -mabi=32 -mfp32 -mno-abicalls -fno-pic -G0 -ffreestanding -nostdlib -EB -O2 -Wall -Wextra
        -static -no-pie -Wl,--build-id=none -ffunction-sections -fdata-sections -Wl,--gc-sections -e __start
        -Isongs/common -Isongs/compute)
out="$build/bench"
mkdir -p "$out"

stat() { awk -v k="$1" '$1 == k { print $2 }'; }
now() { date +%s.%N; }
lt() { awk -v a="$1" -v b="$2" 'BEGIN { exit !(a < b) }'; }

# Best wall time of REPEAT runs of a command (its output to /dev/null).
best_time() {
    local best="" t0 t1 t
    for ((i = 0; i < repeat; i++)); do
        t0="$(now)"
        "$@" >/dev/null
        t1="$(now)"
        t="$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.6f", b - a }')"
        if [[ -z "$best" ]] || lt "$t" "$best"; then best="$t"; fi
    done
    echo "$best"
}

# Best wall_s (emulation only, from --stats) of REPEAT runs of the song.
best_song() {
    local best="" w
    for ((i = 0; i < repeat; i++)); do
        w="$("$runner" "$@" --stats | stat wall_s)"
        if [[ -z "$best" ]] || lt "$w" "$best"; then best="$w"; fi
    done
    echo "$best"
}

printf '%-16s %-12s %14s %10s %12s %9s %9s %9s\n' song runner instructions seconds minstr_per_s rec/int rec/qemu nat/rec
for entry in "compute.usf:" "compute-int.usf:-DCOMPUTE_INTEGER"; do
    name="${entry%%:*}"
    define="${entry#*:}"
    song="$build/songs/$name"
    counted="$("$runner" --interpreter --stats --count-instructions "$song")"
    n="$(stat instructions <<<"$counted")"
    frames="$(stat frames <<<"$counted")"
    base="${name%.usf}"
    for r in "$frames" 0; do
        mips-linux-gnu-gcc "${cflags[@]}" $define -DRETRACES="$r" -o "$out/$base-linux-$r.elf" songs/compute/linux.c
        cc -O2 -Isongs/common -Isongs/compute $define -DRETRACES="$r" -o "$out/$base-native-$r" songs/compute/linux.c
    done
    if [[ "$(qemu-mips -cpu 24Kf "$out/$base-linux-$frames.elf")" != "$("$out/$base-native-$frames")" ]]; then
        echo "bench: $base-native-$frames and the MIPS build disagree on the checksum" >&2
        exit 1
    fi
    if ! qemu-mips -cpu 24Kf "$out/$base-linux-$frames.elf" | grep -qE '^[0-9a-f]{8}$'; then
        echo "bench: $base-linux-$frames.elf did not run under qemu-mips" >&2
        exit 1
    fi
    qemu_full="$(best_time qemu-mips -cpu 24Kf "$out/$base-linux-$frames.elf")"
    qemu_start="$(best_time qemu-mips -cpu 24Kf "$out/$base-linux-0.elf")"
    native_full="$(best_time "$out/$base-native-$frames")"
    native_start="$(best_time "$out/$base-native-0")"
    interp="$(best_song --interpreter "$song")"
    recomp="$(best_song --recompiler "$song")"
    awk -v name="$name" -v n="$n" -v qf="$qemu_full" -v qs="$qemu_start" -v it="$interp" -v rc="$recomp" -v nf="$native_full" -v ns="$native_start" 'BEGIN {
        q = qf - qs
        if (q <= 0) q = qf
        nt = nf - ns
        if (nt <= 0) nt = nf
        printf "%-16s %-12s %14d %10.3f %12.1f %9s %9s %9s\n", name, "native", n, nt, n / nt / 1e6, "-", "-", "-"
        printf "%-16s %-12s %14d %10.3f %12.1f %9s %9s %9s\n", name, "qemu-mips", n, q, n / q / 1e6, "-", "-", "-"
        printf "%-16s %-12s %14d %10.3f %12.1f %9s %9s %9s\n", name, "interpreter", n, it, n / it / 1e6, "-", "-", "-"
        printf "%-16s %-12s %14d %10.3f %12.1f %9.2f %9.2f %9.2f\n", name, "recompiler", n, rc, n / rc / 1e6, it / rc, q / rc, rc / nt
    }'
done
