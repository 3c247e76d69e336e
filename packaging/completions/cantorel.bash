# bash completion for cantorel
# shellcheck shell=bash

_cantorel() {
    local cur=${COMP_WORDS[COMP_CWORD]}
    local prev=${COMP_WORDS[COMP_CWORD - 1]}
    local options='-r --recurse -d --delete -t --template --preset --album-command --no-album-command
        -b --bitrate --tags --no-tags
        --translate --no-translate
        --trans-file --prefix --suffix --count --no-count -n --dry-run -0 --null -j --jobs
        -u --update --no-update -o --output-dir --replaygain -v --verbose --as-jobs --as-directory-jobs
        --track-total
        -h --help --help-all --version'
    COMPREPLY=()

    case $prev in
        -t | --template | --album-command | --prefix | --suffix | -j | --jobs | --track-total)
            return
            ;;
        --preset)
            mapfile -t COMPREPLY < <(compgen -W 'lame-cbr lame-vbr-q2 lame-vbr-q0 ffmpeg' -- "$cur")
            return
            ;;
        -b | --bitrate)
            mapfile -t COMPREPLY < <(compgen -W '8000 16000 24000 32000 56000 64000 96000
                112000 128000 192000 256000' -- "$cur")
            return
            ;;
        --trans-file)
            compopt -o filenames
            mapfile -t COMPREPLY < <(compgen -f -- "$cur")
            return
            ;;
        --replaygain)
            mapfile -t COMPREPLY < <(compgen -W 'off track album' -- "$cur")
            return
            ;;
        -o | --output-dir)
            compopt -o filenames
            mapfile -t COMPREPLY < <(compgen -d -- "$cur")
            return
            ;;
    esac

    if [[ $cur == -* ]]; then
        mapfile -t COMPREPLY < <(compgen -W "$options" -- "$cur")
        return
    fi

    # Before the command: the commands, or a directory for the window to open on.
    local i
    local command=
    for ((i = 1; i < COMP_CWORD; i++)); do
        case ${COMP_WORDS[i]} in
            encode | count | presets | job)
                command=${COMP_WORDS[i]}
                break
                ;;
        esac
    done
    [[ -z $command ]] && mapfile -t COMPREPLY < <(compgen -W 'encode count presets job' -- "$cur")
    compopt -o filenames
    # A job names a wave file and the MP3 to make of it.
    if [[ $command == job ]]; then
        mapfile -t COMPREPLY < <(compgen -f -- "$cur")
        return
    fi
    local directories
    mapfile -t directories < <(compgen -d -- "$cur")
    COMPREPLY+=("${directories[@]}")
}
complete -F _cantorel cantorel
