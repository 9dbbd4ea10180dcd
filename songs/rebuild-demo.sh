#!/usr/bin/env bash
# Rebuilds the bundled demo song, songs/demo/demo.usflib and songs/demo/demo.miniusf,
# from its sources (songs/abi1, songs/demo, songs/common, tools). Needs cmake, ninja,
# a C++ compiler and Debian's gcc-mips-linux-gnu (bash scripts/deps installs them).
# Usage: songs/rebuild-demo.sh [BUILD_DIR]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build/demo}"
command -v mips-linux-gnu-gcc >/dev/null || { echo "rebuild-demo: mips-linux-gnu-gcc is missing (apt-get install gcc-mips-linux-gnu)" >&2; exit 1; }
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELLIN_TESTS=OFF -DVELLIN_SONGS=ON >/dev/null
cmake --build "$build" --target songs
cp "$build/songs/demo.usflib" "$build/songs/demo.miniusf" "$root/songs/demo/"
echo "rebuild-demo: wrote songs/demo/demo.usflib and songs/demo/demo.miniusf"
