#!/bin/sh
# The engine's groups stand in an order, each built on the ones before it: a group includes only
# itself and earlier groups, so that any of them can be read, tested and linked without the later
# ones (cantorel_media is fs, durable and media alone). No engine file reaches up into the window
# or the command line. The process layer lies beneath the engine, and its platform-neutral
# interfaces beneath the platform's own files (process/posix/), which another platform's folder
# would stand in for. Names every include that breaks the order, with its file and line.
# Usage: include_order.sh SOURCE_ROOT
set -eu
cd "$1"
order="fs durable media walk naming command plan run"

status=0
# A file outside the groups would be held to no order at all.
for file in $(find engine -name '*.h' -o -name '*.cpp' | sort); do
    group=$(echo "$file" | cut -d/ -f2)
    case " $order " in
    *" $group "*) [ "${file#engine/*/}" != "$file" ] && continue ;;
    esac
    echo "$file: in no group of the engine ($order)" >&2
    status=1
done

find engine process -name '*.h' -o -name '*.cpp' | sort | xargs awk -v order="$order" '
BEGIN {
    count = split(order, groups, " ")
    for (i = 1; i <= count; ++i)
        rank[groups[i]] = i
    status = 0
}
FNR == 1 {
    split(FILENAME, parts, "/")
    layer = parts[1]
    group = parts[2]
}
layer == "process" && /^[ \t]*#[ \t]*include[ \t]*"(engine|ui|app)\// {
    printf "%s:%d: the process layer includes what lies above it\n", FILENAME, FNR > "/dev/stderr"
    status = 1
}
layer == "process" && group != "posix" && /^[ \t]*#[ \t]*include[ \t]*"process\/posix\// {
    printf "%s:%d: a platform-neutral file includes process/posix/\n", FILENAME, FNR > "/dev/stderr"
    status = 1
}
layer == "engine" && /^[ \t]*#[ \t]*include[ \t]*"/ {
    target = $0
    sub(/^[^"]*"/, "", target)
    sub(/".*/, "", target)
    split(target, path, "/")
    if (path[1] == "ui" || path[1] == "app") {
        printf "%s:%d: the engine includes %s/\n", FILENAME, FNR, path[1] > "/dev/stderr"
        status = 1
    } else if (path[1] == "engine") {
        if (!(path[2] in rank) || path[3] == "") {
            printf "%s:%d: %s is in no group of the engine (%s)\n", FILENAME, FNR, target,
                order > "/dev/stderr"
            status = 1
        } else if ((group in rank) && rank[path[2]] > rank[group]) {
            printf "%s:%d: %s/ includes %s/, which comes after it (%s)\n", FILENAME, FNR, group,
                path[2], order > "/dev/stderr"
            status = 1
        }
    }
}
END { exit status }
' || status=1
exit $status
