# Shared by the scripts in this folder: package installation and the build.
# shellcheck shell=bash

CANTOREL_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

# Installs the Debian packages named in the arguments that are not installed yet.
cantorel_install_packages() {
    local missing=()
    local package
    for package in "$@"; do
        if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
            missing+=("$package")
        fi
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    local sudo=()
    [ "$(id -u)" -ne 0 ] && sudo=(sudo)
    echo "Installing: ${missing[*]}" >&2
    "${sudo[@]}" apt-get update -qq
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

# Installs everything listed in scripts/packages.txt.
cantorel_install_dependencies() {
    local packages
    mapfile -t packages < <(grep -v -E '^\s*(#|$)' "$CANTOREL_ROOT/scripts/packages.txt")
    cantorel_install_packages "${packages[@]}"
}

# Configures (once) and builds the tree in build/NAME; the remaining arguments go to CMake.
cantorel_build() {
    local name=$1
    shift
    local dir="$CANTOREL_ROOT/build/$name"
    if [ ! -f "$dir/build.ninja" ]; then
        cmake -S "$CANTOREL_ROOT" -B "$dir" -G Ninja "$@" >&2
    fi
    cmake --build "$dir" -j "$(nproc)" >&2
    echo "$dir"
}
