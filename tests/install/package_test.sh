#!/usr/bin/env bash
# Usage: package_test.sh BUILD_DIR
set -euo pipefail
build="$1"
tmp=$(mktemp -d "$build/package-test.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
cpack --config "$build/CPackConfig.cmake" -G DEB -B "$tmp" >/dev/null
deb=$(ls "$tmp"/vellin_*.deb)
depends=$(dpkg-deb -f "$deb" Depends)
for lib in libsdl2 libsndfile1 libsoxr0; do
  [[ "$depends" == *"$lib"* ]] || { echo "Depends lacks $lib: $depends"; exit 1; }
done
dpkg-deb -x "$deb" "$tmp/root"
usr="$tmp/root/usr"
for f in bin/vellin bin/vellin-debug lib/x86_64-linux-gnu/vellin/librsp.so share/man/man1/vellin.1.gz \
         share/man/man1/vellin-debug.1.gz share/doc/vellin/copyright share/doc/vellin/changelog.gz \
         share/lintian/overrides/vellin share/zsh/vendor-completions/_vellin \
         share/fish/vendor_completions.d/vellin.fish \
         share/bash-completion/completions/vellin share/vellin/demo/demo.miniusf; do
  [[ -e "$usr/$f" ]] || { echo "missing in the package: /usr/$f"; exit 1; }
done
# No ldconfig in the maintainer scripts: the RSP library is private.
control=$(dpkg-deb --ctrl-tarfile "$deb" | tar -t)
[[ "$control" != *postinst* && "$control" != *postrm* ]] || { echo "maintainer scripts: $control"; exit 1; }
# The man page documents every option the program's help names.
zcat "$usr/share/man/man1/vellin.1.gz" >"$tmp/vellin.1"
for opt in $(env -u LD_LIBRARY_PATH "$usr/bin/vellin" --help | grep -o -- '--[a-z][a-z-]*' | sort -u); do
  grep -q -- "${opt//-/\\\\-}" "$tmp/vellin.1" || { echo "man page lacks $opt"; exit 1; }
done
# Debian's checker: no error or warning that is not overridden with a reason.
if command -v lintian >/dev/null; then
  bash "$(dirname "$0")/../../packaging/lintian-check" "$deb" 2>/dev/null || { echo "lintian"; exit 1; }
fi
# Bash completion: options, and song files (not other files).
mkdir -p "$tmp/songs/sub" && touch "$tmp/songs/a.usf" "$tmp/songs/b.miniusf" "$tmp/songs/c.txt"
complete_words() { # words... -> the completions of the last one
  bash -c 'source "$1"; shift; COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); _vellin; printf "%s\n" "${COMPREPLY[@]}" | sort' \
    _ "$usr/share/bash-completion/completions/vellin" "$@" 2>/dev/null
}
[[ "$(complete_words vellin --list-d)" == "--list-devices" ]] || { echo "completion of --list-d"; exit 1; }
[[ "$(complete_words vellin --format "")" == $'aiff\nau\ncaf\nflac\nw64\nwav' ]] || { echo "completion of --format"; exit 1; }
got=$(complete_words vellin "$tmp/songs/")
want=$(printf '%s\n' "$tmp/songs/a.usf" "$tmp/songs/b.miniusf" "$tmp/songs/sub" | sort)
[[ "$got" == "$want" ]] || { echo "completion of file names: $got"; exit 1; }
env -u LD_LIBRARY_PATH "$usr/bin/vellin" -q --seek 0:50 -o "$tmp/demo.wav" "$usr/share/vellin/demo/demo.miniusf" >"$tmp/log"
[[ -s "$tmp/demo.wav" ]] || { cat "$tmp/log"; echo "no render"; exit 1; }
echo "package plays"
