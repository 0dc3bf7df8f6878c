#!/usr/bin/env zsh
# Prints what zsh's completion offers for command lines, one candidate a
# line, by typing each line and a tab into an interactive zsh on a
# pseudo-terminal (zpty) whose compadd is wrapped to print what it is given.
# After each line's candidates comes a line holding only \x1e. The time of
# each tab, measured inside zsh, goes to stderr as "completion took S s".
#
# Usage: zsh_complete.zsh PREFIX 'db0 unpack gamedata.db0 ' [LINE...]
# PREFIX is where db0 is installed: its bin/ goes first in PATH, and _db0 is
# taken from its share/zsh/vendor-completions. The lines are completed in
# the current folder.
emulate -L zsh
zmodload zsh/zpty || exit 2

local fpath_dir=$1/share/zsh/vendor-completions
path=($1/bin $path)
shift
zpty -b completer "zsh -f -i"
zpty -w completer "PROMPT= RPROMPT= fpath=(${(q)fpath_dir} \$fpath)"
zpty -w completer 'autoload -Uz compinit && compinit -u -D'
# No listing on the terminal: it would ask before showing many candidates.
zpty -w completer "unsetopt AUTO_LIST; zstyle ':completion:*' insert-tab false"
# Every candidate that reaches compadd is printed after a marker, unquoted,
# then the line is thrown away. The markers are written in two pieces so
# that the terminal's echo of these lines never shows them whole.
zpty -w completer 'compadd () {
  if [[ ${@[1,(i)(-|--)]} == *-(O|A|D)\ * ]]; then builtin compadd "$@"; return; fi
  local -a hits; builtin compadd -A hits "$@"
  local h; for h in $hits; do print -r -- "<HI""T>${(Q)h}"; done
  builtin compadd "$@"
}'
zpty -w completer 'finish () { print -r -- "<DO""NE>"; zle kill-whole-line; zle clear-screen; zle -R }'
# ^X starts other bindings too: wait only 10 ms for a second key.
zpty -w completer 'zle -N finish; bindkey "^X" finish; KEYTIMEOUT=1'
# The tab, timed inside zsh: what the user waits for, without this driver's
# own reading of the terminal.
zpty -w completer 'zmodload zsh/datetime; timed () { local t=$EPOCHREALTIME; zle complete-word; print -r -- "<TI""ME>$(( EPOCHREALTIME - t ))"; }'
zpty -w completer 'zle -N timed; bindkey "^I" timed'
zpty -w completer 'print -r -- "<REA""DY>"'
local out line all l
zpty -r completer out '*<READY>*' || exit 3
for line in "$@"; do
  zpty -w -n completer "$line"$'\t'$'\x18'
  zpty -r completer all '*<DONE>*' || exit 4
  for l in ${(f)all}; do
    l=${l%%$'\r'}
    [[ $l == *'<HIT>'* ]] && print -r -- ${l#*<HIT>}
    [[ $l == *'<TIME>'* ]] && print -r -u2 -- "completion took ${l#*<TIME>} s"
  done
  print $'\x1e'
done
zpty -d completer
exit 0
