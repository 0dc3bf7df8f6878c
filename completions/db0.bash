# bash completion for db0. What the word under the cursor can become comes
# from `db0 complete`, which reads the tool's own command-line definition
# (and, for patterns, the archive's record names); this only relays it.

# A word as the shell will pass it to the program: backslashes and quotes
# taken away, nothing expanded (no eval: the line is only being typed).
_db0_dequote()
{
    local word=$1 out= quote= c i
    for ((i = 0; i < ${#word}; i++)); do
        c=${word:i:1}
        if [[ $quote != "'" && $c == \\ ]]; then
            ((i++))
            out+=${word:i:1}
        elif [[ -z $quote && ( $c == "'" || $c == '"' ) ]]; then
            quote=$c
        elif [[ -n $quote && $c == "$quote" ]]; then
            quote=
        else
            out+=$c
        fi
    done
    REPLY=$out
}

_db0()
{
    local cur prev words cword
    # Keep "--opt=value" and names with ":" whole: db0 sees them as typed.
    _init_completion -n =: || return

    local kind prefix line word
    local -a candidates=() typed=()
    for word in "${words[@]:0:cword}" "$cur"; do
        _db0_dequote "$word"
        typed+=("$REPLY")
    done
    {
        IFS=$'\t' read -r kind prefix || return
        while IFS= read -r line; do
            candidates+=("${line%%$'\t'*}")
        done
    } < <("${typed[0]}" complete -- "${typed[@]}" 2>/dev/null)

    # bash replaces only the part of the word after the last "=" when "="
    # breaks words (COMP_WORDBREAKS), so the prefix is not given back.
    local strip=
    [[ -n $prefix && $COMP_WORDBREAKS == *=* ]] && strip=$prefix
    case $kind in
    values)
        COMPREPLY=("${candidates[@]#"$strip"}")
        ;;
    records)
        # Quoted by readline like file names; a folder is completed
        # further, so no space after it.
        compopt -o filenames
        COMPREPLY=("${candidates[@]}")
        [[ ${#COMPREPLY[@]} -eq 1 && ${COMPREPLY[0]} == */ ]] && compopt -o nospace
        ;;
    archives)
        cur=${cur#"$prefix"}
        _filedir db0
        ;;
    folders)
        cur=${cur#"$prefix"}
        _filedir -d
        ;;
    files)
        cur=${cur#"$prefix"}
        _filedir
        ;;
    esac
} &&
    complete -F _db0 db0
