#!/bin/sh
# Every class with virtual functions is defined in one layer only. Two classes of one name in two
# of the libraries linked into cantorel would each bring their own vtable, and the linker would keep
# one of them for both: one class's objects would run the other's code.
# Usage: classes_defined_once.sh LIBRARY...
set -eu
duplicated=$(
    for library in "$@"; do
        nm --defined-only -C "$library" | sed -n 's/^[0-9a-f]* V vtable for //p' | sort -u
    done | sort | uniq -d |
        # Templates (of the standard library, of Qt or our own) come out the same wherever they
        # are instantiated; only classes of our own, by name, can clash.
        grep -v -e '<' -e '^std::' -e '^__gnu' -e '^Q' || true
)
if [ -n "$duplicated" ]; then
    printf 'Classes defined in more than one library:\n%s\n' "$duplicated" >&2
    exit 1
fi
