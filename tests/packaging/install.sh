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
