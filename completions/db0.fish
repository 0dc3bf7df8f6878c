# fish completion for db0. What the word under the cursor can become comes
# from `db0 complete`, which reads the tool's own command-line definition
# (and, for patterns, the archive's record names); this only relays it.

function __db0_complete
    set -l words (commandline -opc)
    set -l cur (commandline -ct)
    # The word as db0 will get it: quoting taken away, an open quote closed,
    # nothing expanded.
    set -l typed (string unescape -- "$cur")
    set -l quote (string sub -l 1 -- "$cur")
    if contains -- "$quote" "'" '"'; and test (string sub -l 1 -- "$typed") = "$quote"
        set typed (string unescape -- "$cur$quote")
    end
    set -l lines ($words[1] complete -- $words "$typed" 2>/dev/null)
    or return
    set -l header (string split \t -- $lines[1])
    set -e lines[1]
    set -l prefix $header[2]
    switch $header[1]
        case values records
            # A record name ending in "/" is a folder; fish adds no space
            # after a slash, so it can be completed further.
            set -q lines[1]; and printf '%s\n' $lines
        case archives folders files
            # Paths as fish completes them for any command, kept to the kind.
            set -l value (string sub -s (math (string length -- "$prefix") + 1) -- "$cur")
            set -l paths (complete -C"__db0_path_of_any_kind $value")
            switch $header[1]
                case archives
                    set paths (string match -r -- '.*(?:/|\.db0)(?:\t.*)?$' $paths)
                case folders
                    set paths (string match -r -- '.*/(?:\t.*)?$' $paths)
            end
            set -q paths[1]; and printf '%s\n' $prefix$paths
    end
end

complete -c db0 -f -a '(__db0_complete)'
