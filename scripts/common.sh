# Shared by the scripts in this folder and by the benchmarks in bench/: package installation, the
# build, the header of a wave file and the real waves of the benchmarks.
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
    # Called as $(cantorel_build ...), where set -e does not reach: a failed build must say so
    # itself, or the caller goes on with what an earlier build left.
    if [ ! -f "$dir/build.ninja" ]; then
        cmake -S "$CANTOREL_ROOT" -B "$dir" -G Ninja "$@" >&2 || return
    fi
    cmake --build "$dir" -j "$(nproc)" >&2 || return
    echo "$dir"
}

# Builds what the benchmarks time, the release configuration that scripts/run uses, in build/release
# or the folder that CANTOREL_BENCH_BUILD names; prints the folder.
cantorel_bench_build() {
    cantorel_build "${CANTOREL_BENCH_BUILD:-release}" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DCANTOREL_BUILD_TESTS=OFF
}

# Makes in DIR the 45 wave files of 30 s that the benchmarks of a real encode share: 44.1 kHz
# stereo, each a sine sweep of its own, made by sox.
cantorel_real_waves() { # DIR
    local i
    for i in $(seq -w 1 45); do
        sox -n -r 44100 -c 2 -b 16 "$1/take$i.wav" synth 30 sine "$((200 + 10 * 10#$i))-$((900 + 10 * 10#$i))" vol 0.5
    done
}

# VALUE as BYTES bytes, least significant first, in the escapes that printf %b reads.
cantorel_little_endian() { # VALUE BYTES
    local i
    for ((i = 0; i < $2; i++)); do printf '\\x%02x' $(($1 >> 8 * i & 255)); done
}

# Prints the 44-byte header of a wave file of 16-bit PCM: RATE samples a second on CHANNELS
# channels, followed by DATA_BYTES bytes of samples.
cantorel_wave_header() { # RATE CHANNELS DATA_BYTES
    local rate=$1 channels=$2 data_bytes=$3
    local block=$((channels * 2))
    printf %b "RIFF$(cantorel_little_endian $((36 + data_bytes)) 4)WAVE"
    # The format chunk: PCM, the channels, the sample rate, bytes a second, bytes a sample frame
    # and bits a sample.
    printf %b "fmt $(cantorel_little_endian 16 4)$(cantorel_little_endian 1 2)"
    printf %b "$(cantorel_little_endian "$channels" 2)$(cantorel_little_endian "$rate" 4)"
    printf %b "$(cantorel_little_endian $((rate * block)) 4)$(cantorel_little_endian "$block" 2)"
    printf %b "$(cantorel_little_endian 16 2)"
    printf %b "data$(cantorel_little_endian "$data_bytes" 4)"
}
