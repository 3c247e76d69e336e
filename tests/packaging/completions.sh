#!/usr/bin/env bash
# Checks the bash, zsh and fish completions against what the program's --help lists: every option
# and command of --help is completed, and no option is completed that --help does not know.
# Usage: completions.sh CANTOREL COMPLETIONS_DIR
set -uo pipefail
binary=$1
completions=$2


failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}
require() {
    command -v "$1" >/dev/null || { echo "FAIL: $1 is missing (scripts/packages.txt installs it)" >&2; exit 1; }
}
require zsh
require fish

help=$("$binary" --help) || { echo "FAIL: $binary --help failed" >&2; exit 1; }
# "  -t, --template <TEXT>  The encoder template." gives -t and --template.
help_options=$(sed -n '/^Options:/,/^$/s/^  \(-[^ ].*\)/\1/p' <<<"$help" | sed 's/  .*//; s/ <[^>]*>//' |
    tr ',' '\n' | tr -d ' ' | sort -u)
help_commands=$(sed -n '/^Commands:/,/^$/s/^  \([a-z][a-z-]*\)  .*/\1/p' <<<"$help" | sort -u)
[ "$(wc -l <<<"$help_options")" -gt 10 ] || fail "could not read the options from --help: $help"
[ -n "$help_commands" ] || fail "could not read the commands from --help: $help"

# compare NAME WORDS: WORDS (one a line) against the options of --help.
compare() {
    local name=$1 words
    words=$(sort -u <<<"$2")
    local option
    for option in $(comm -23 <(echo "$help_options") <(echo "$words")); do
        fail "$name does not complete $option, which --help lists"
    done
    for option in $(comm -13 <(echo "$help_options") <(echo "$words")); do
        fail "$name completes $option, which --help does not list"
    done
}

# bash: loaded as bash-completion loads it, then asked as if the user had pressed Tab.
bash_output=$(bash --norc --noprofile -c '
    source "$1" || exit 1
    complete -p cantorel || exit 1
    COMP_WORDS=(cantorel encode -); COMP_CWORD=2; _cantorel 2>/dev/null
    printf "option %s\n" "${COMPREPLY[@]}"
    COMP_WORDS=(cantorel ""); COMP_CWORD=1; _cantorel 2>/dev/null
    printf "first %s\n" "${COMPREPLY[@]}"
' bash "$completions/cantorel.bash") || fail "bash could not load the completion: $bash_output"
grep -qx 'complete -F _cantorel cantorel' <<<"$bash_output" ||
    fail "complete -p cantorel does not name the completion function: $bash_output"
compare bash "$(sed -n 's/^option //p' <<<"$bash_output")"
for command in $help_commands; do
    grep -qx "first $command" <<<"$bash_output" || fail "bash does not complete the command $command"
done

zsh -n "$completions/_cantorel" || fail "zsh cannot read _cantorel"
compare zsh "$(grep -oE "[{,')(]--?[A-Za-z0-9][A-Za-z0-9-]*" "$completions/_cantorel" | cut -c2-)"
fish --no-execute "$completions/cantorel.fish" || fail "fish cannot read cantorel.fish"
compare fish "$(grep '^complete ' "$completions/cantorel.fish" |
    grep -oE -- ' -[sl] [A-Za-z0-9][A-Za-z0-9-]*' | sed 's/^ -s /-/; s/^ -l /--/')"
for command in $help_commands; do
    grep -qE "[( ]$command[\\:\" ]" "$completions/_cantorel" || fail "zsh does not complete the command $command"
    grep -qE -- "-a $command " "$completions/cantorel.fish" || fail "fish does not complete the command $command"
done

[ "$failures" -eq 0 ] || exit 1
echo "bash, zsh and fish complete the $(wc -l <<<"$help_options") options and the commands of --help"
