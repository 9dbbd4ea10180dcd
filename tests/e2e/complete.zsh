# Usage: zsh -f complete.zsh FPATH_DIR 'command line'
# Types the line and Tab into an interactive zsh with the completions of
# FPATH_DIR, and prints what completion offered, one "<match>" a line.
zmodload zsh/zpty
zpty z zsh -f -i
zpty -w z "PROMPT= RPROMPT=; fpath=(${(q)1} \$fpath); autoload -Uz compinit; compinit -u -D"
# Each match that completion adds is also printed.
zpty -w z 'compadd() { if [[ ${@[1,(i)(-|--)]} == *-(O|A|D)\ * ]]; then builtin compadd "$@"; return; fi;'\
' typeset -a __hits; builtin compadd -A __hits "$@"; local h; for h in $__hits; do print -r -- "<$h>"; done; builtin compadd "$@" }'
zpty -w z "bindkey '^I' complete-word"
# Keys typed before the line editor is up meet the terminal's own line
# editing, where Ctrl-U would erase them: the terminal leaves it alone.
zpty -w z "stty kill undef"
# The markers are typed with quotes inside, so the echo of what is typed
# (the terminal's own, before the line editor is up) never matches them.
zpty -w z "print RE''ADY"
zpty -r z out '*READY*'
# Keys are taken in order: the Tab is done before the line is cleared.
zpty -n -w z "$2"$'\t'$'\C-u'"print DO''NE"$'\n'
zpty -r z out '*DONE*'
print -r -- "$out" | tr -d '\r' | grep -ao '<[^>]*>' | sort -u
zpty -d z
