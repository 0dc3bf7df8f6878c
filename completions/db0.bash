# bash completion for db0. What the word under the cursor can become comes
# from `db0 complete`, which reads the tool's own command-line definition
# (and, for patterns, the archive's record names); this only relays it.

_db0()
{
    local cur prev words cword
    # Keep "--opt=value" and names with ":" whole: db0 sees them as typed.
    _init_completion -n =: || return

    local kind prefix line
    local -a candidates=()
    {
        IFS=$'\t' read -r kind prefix || return
        while IFS= read -r line; do
            candidates+=("${line%%$'\t'*}")
        done
    } < <("${words[0]}" complete -- "${words[@]:0:cword}" "$cur" 2>/dev/null)

    # bash replaces only the part of the word after the last "=" when "="
    # breaks words (COMP_WORDBREAKS), so the prefix is not given back.
    local strip=
    [[ -n $prefix && $COMP_WORDBREAKS == *=* ]] && strip=$prefix
    case $kind in
    values)
        COMPREPLY=("${candidates[@]#"$strip"}")
        ;;
    records)
        # Quoted like file names; a folder is completed further, no space.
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
