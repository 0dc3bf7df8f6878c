#!/usr/bin/env bash
# Prints what fish's completion offers for command lines, one candidate a
# line (with its description after a tab) and after each line's candidates
# a line holding only \x1e, through `complete -C`.
#
# Usage: fish_complete.sh PREFIX 'db0 unpack gamedata.db0 ' [LINE...]
# PREFIX is where db0 is installed: its bin/ goes first in PATH, and fish
# finds db0.fish in its share/fish/vendor_completions.d through
# XDG_DATA_DIRS, as for an installed command. The lines are completed in
# the current folder; fish reads no one's own configuration.
set -eu
prefix=$1
shift
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
HOME=$home XDG_CONFIG_HOME=$home/config XDG_DATA_HOME=$home/data XDG_DATA_DIRS=$prefix/share:/usr/share \
    PATH=$prefix/bin:$PATH fish -c 'for line in $argv; complete -C $line; printf "\x1e\n"; end' "$@"
