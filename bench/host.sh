#!/usr/bin/env bash
# Figures of the player around the emulation, one run each:
#  - first_sound_ms: launch to the first audible (non-zero) sample reaching the
#    sound device, with SDL's disk driver (which writes what the device plays
#    to a file at the device's pace); the song plays on the sound output.
#  - set_cpu_per_wall: a set of 60 one-second songs rendered with -j 1; the
#    CPU time of the player and its renders over the wall time (1 when nothing
#    waits).
#  - seek_back_ms / render_1min_ms: the demo made 61 minutes long is played
#    to its end on the headless runner (which keeps seek points as the player
#    does on a terminal), then sought back to 60:00 as the player's key does:
#    the time from that start until the target is reached, over the time a
#    render of one minute of the same song takes (recompiler).
#
# Usage: bench/host.sh [BUILD_DIR] [SONG]
#   BUILD_DIR  default build/release, built when missing
#   SONG       the song played (default: the demo); the set is made of copies
#              of the melody test song with a length of one second
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build/release}"
song="${2:-$build/songs/demo.miniusf}"
if [[ ! -x "$build/src/vellin" ]]; then
    cmake --preset release >/dev/null
    cmake --build --preset release --target vellin vellin-debug songs >/dev/null
fi
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
python3 - "$build/src/vellin" "$song" "$build/songs/melody.usf" "$tmp" "$build/src/vellin-debug" <<'PY'
import os, re, resource, shutil, signal, subprocess, sys, time
vellin, song, melody, tmp, debug = sys.argv[1:6]

# Launch to the first non-zero sample in the disk driver's file.
raw = os.path.join(tmp, "device.raw")
env = dict(os.environ, SDL_AUDIODRIVER="disk", SDL_DISKAUDIOFILE=raw)
start = time.monotonic()
p = subprocess.Popen([vellin, "-q", song], env=env, stdin=subprocess.DEVNULL,
                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
first, seen = None, 0
while first is None and time.monotonic() - start < 10 and p.poll() is None:
    try:
        with open(raw, "rb") as f:
            f.seek(seen)
            data = f.read()
    except FileNotFoundError:
        data = b""
    for k in range(0, len(data) - 1, 2):
        if data[k] or data[k + 1]:
            first = time.monotonic() - start
            break
    seen += len(data) - len(data) % 2
    time.sleep(0.0005)
p.send_signal(signal.SIGTERM)
p.wait()
print("first_sound_ms %.1f" % (first * 1000 if first is not None else -1))

# A set of short songs, one at a time.
data = open(melody, "rb").read()
tag = data.find(b"[TAG]")
songs = []
for k in range(60):
    path = os.path.join(tmp, "s%02d.usf" % k)
    with open(path, "wb") as f:
        f.write(data[:tag + 5] + b"length=1\n")
    songs.append(path)
before = resource.getrusage(resource.RUSAGE_CHILDREN)
start = time.monotonic()
subprocess.run([vellin, "-q", "-j", "1", "-o", os.path.join(tmp, "set") + "/"] + songs,
               stdout=subprocess.DEVNULL, check=True)
wall = time.monotonic() - start
after = resource.getrusage(resource.RUSAGE_CHILDREN)
cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
print("set_songs 60  set_wall_s %.3f  set_cpu_s %.3f  set_cpu_per_wall %.2f" % (wall, cpu, cpu / wall))

# A seek back at 60 minutes against a render of one minute.
data = open(song, "rb").read()
tag = data.find(b"[TAG]")
tags = re.sub(rb"(length|fade)=[^\n]*\n", b"", data[tag + 5:])
lib = re.search(rb"_lib=([^\n]*)\n", tags)
if lib:
    name = lib.group(1).decode()
    shutil.copy(os.path.join(os.path.dirname(song), name), os.path.join(tmp, name))
def copy(name, length):
    path = os.path.join(tmp, name + os.path.splitext(song)[1])
    with open(path, "wb") as f:
        f.write(data[:tag + 5] + tags + b"length=" + length + b"\nfade=0\n")
    return path
def stats(args):
    out = subprocess.run([debug, "--recompiler", "--stats"] + args, capture_output=True, text=True, check=True).stdout
    return {k: float(v) for k, v in re.findall(r"^(\w+) ([0-9.]+)$", out, re.M)}
seek = stats(["--seek-back", "3600000", copy("long", b"61:00")])
one = stats([copy("minute", b"1:00")])
print("seek_back_ms %.1f  from_ms %d  points %d  point_mib %.1f  render_1min_ms %.1f  seek_per_render_1min %.2f" %
      (seek["seek_back_s"] * 1000, seek["seek_resumed_from_ms"], seek["seek_points"],
       seek["seek_point_bytes"] / 2**20, one["wall_s"] * 1000, seek["seek_back_s"] / one["wall_s"]))
PY
