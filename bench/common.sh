# Shared by the bench scripts (sourced, from the repository's root).

# bench_need BUILD TARGET... -- FILE...: builds the targets with the release
# preset when a file is missing from BUILD (build/release only; another tree
# must be built first).
bench_need() {
    local build="$1" targets=() missing=0
    shift
    while [[ $# -gt 0 && "$1" != -- ]]; do targets+=("$1"); shift; done
    shift
    for f in "$@"; do [[ -e "$build/$f" ]] || missing=1; done
    [[ $missing -eq 0 ]] && return 0
    if [[ "$build" != build/release ]]; then
        echo "bench: $build lacks $*; build it first" >&2
        exit 1
    fi
    cmake --preset release >/dev/null
    cmake --build --preset release --target "${targets[@]}" >/dev/null
}

# bench_songs BUILD [SONG...]: sets the array songs to the songs given, or to
# every test song in BUILD/songs.
bench_songs() {
    local build="$1"
    shift
    songs=("$@")
    if [[ ${#songs[@]} -eq 0 ]]; then
        shopt -s nullglob
        songs=("$build"/songs/*.usf "$build"/songs/*.miniusf)
    fi
    if [[ ${#songs[@]} -eq 0 ]]; then
        echo "bench: no songs in $build/songs (needs mips-linux-gnu-gcc); pass song files instead" >&2
        exit 1
    fi
}
