#!/usr/bin/env bash
# The command line must start as lightly as find does: it may not load the window's libraries.
# Usage: light_command_line.sh CANTOREL_BINARY
set -euo pipefail
needed=$(readelf -d "$1" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
heavy=$(grep -E '^libQt6(Widgets|Gui|DBus)\.' <<<"$needed" || true)
if [ -n "$heavy" ]; then
    echo "$1 loads the window's libraries:" $heavy >&2
    exit 1
fi
echo "$1 needs:" $needed
