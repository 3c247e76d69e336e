#!/usr/bin/env bash
# Installs the build tree into a fresh PREFIX and compares the files that land there with the
# expected list, so that a file that goes missing or lands in a wrong place is noticed.
# Usage: install.sh BUILD_DIR PREFIX EXPECTED_LIST
set -euo pipefail
build=$1
prefix=$2
expected=$3
rm -rf "$prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null
diff -u "$expected" <(cd "$prefix" && find . \( -type f -o -type l \) | sed 's|^\./||' | LC_ALL=C sort)
echo "cmake --install put exactly the expected files into $prefix"

# The installed command line finds its window program where it was installed: without a display,
# the answer comes from the window program itself, not from a launcher that could not find it.
set +e
answer=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$prefix/bin/cantorel" 2>&1)
status=$?
set -e
if [ "$status" -ne 2 ] || [[ "$answer" != *"the window needs a display"* ]]; then
    echo "the installed cantorel did not start its window program (status $status): $answer" >&2
    exit 1
fi
echo "the installed cantorel starts the installed window program"
