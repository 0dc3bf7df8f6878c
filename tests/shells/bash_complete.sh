#!/usr/bin/env bash
# Prints what bash's completion offers for command lines, one candidate a
# line and after each line's candidates a line holding only \x1e, by calling the completion function the way readline does: the line
# split into COMP_WORDS at spaces and at the characters of COMP_WORDBREAKS
# that the scripts care about ("=" and ":"), but not inside quotes or after
# a backslash, the words kept as typed; the cursor at its end. Options
# the function sets with compopt are printed as "<compopt> OPTION".
#
# Usage: bash_complete.sh PREFIX 'db0 unpack gamedata.db0 ' [LINE...]
# PREFIX is where db0 is installed: its bin/ goes first in PATH, and the
# completion is loaded the way bash-completion finds it for an installed
# command. The lines are completed in the current folder.
set -u
prefix=$1
shift
export PATH=$prefix/bin:$PATH
export XDG_DATA_DIRS=$prefix/share
source /usr/share/bash-completion/bash_completion || exit 2
__load_completion db0 || exit 3
registered=$(complete -p db0) || exit 3
function=$(sed -n 's/.*-F \([^ ]*\) db0$/\1/p' <<<"$registered")

# compopt works only inside a completion that readline started.
compopt() {
    local IFS=' '
    printf '<compopt> %s\n' "$*"
}

for line in "$@"; do
    COMP_WORDS=()
    word=
    quote=
    for ((i = 0; i < ${#line}; i++)); do
        c=${line:i:1}
        if [[ $c == \\ && $quote != "'" ]]; then
            word+=${line:i:2}
            ((i++))
        elif [[ -n $quote ]]; then
            [[ $c == "$quote" ]] && quote=
            word+=$c
        elif [[ $c == "'" || $c == '"' ]]; then
            quote=$c
            word+=$c
        elif [[ $c == ' ' ]]; then
            [[ -n $word ]] && COMP_WORDS+=("$word")
            word=
        elif [[ $c == '=' || $c == ':' ]]; then
            [[ -n $word ]] && COMP_WORDS+=("$word")
            COMP_WORDS+=("$c")
            word=
        else
            word+=$c
        fi
    done
    COMP_WORDS+=("$word")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMP_LINE=$line
    COMP_POINT=${#line}
    COMPREPLY=()

    "$function" db0 "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
    for c in "${COMPREPLY[@]}"; do
        printf '%s\n' "$c"
    done
    printf '\x1e\n'
done
