#!/usr/bin/env bash
# Prints what fish's completion offers for a command line, one candidate a
# line (with its description after a tab), through `complete -C`.
#
# Usage: fish_complete.sh PREFIX 'db0 unpack gamedata.db0 '
# PREFIX is where db0 is installed: its bin/ goes first in PATH, and fish
# finds db0.fish in its share/fish/vendor_completions.d through
# XDG_DATA_DIRS, as for an installed command. The line is completed in the
# current folder; fish reads no one's own configuration.
set -eu
prefix=$1
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
HOME=$home XDG_CONFIG_HOME=$home/config XDG_DATA_HOME=$home/data XDG_DATA_DIRS=$prefix/share:/usr/share \
    PATH=$prefix/bin:$PATH fish -c 'complete -C $argv[1]' "$2"
