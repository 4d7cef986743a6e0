#!/usr/bin/env bash
# Completes command lines with the installed bash completion of mizuru-arc, split into words
# as bash splits them, and checks what it offers against mizuru-arc itself and the component.
#   check_completion.sh COMPLETION_FILE MIZURU_ARC OPTION_NAMES_PROGRAM
set -uo pipefail
completion=$(realpath "$1")
program=$(realpath "$2")
option_names=$(realpath "$3")
failures=0

# shellcheck source=/dev/null
source "$completion"

fail() {
    echo "completion: $*"
    failures=$((failures + 1))
}

# Completes LINE with the cursor at its end; prints the offers sorted, one a line. Bash splits
# the line into words at blanks and at '=' (which stays a word of its own).
offers() {
    local line=$1 word
    local -a blank
    read -ra blank <<<"$line"
    [[ $line == *" " ]] && blank+=("")
    COMP_WORDS=()
    local last=$((${#blank[@]} - 1)) i
    for ((i = 0; i <= last; i++)); do
        word=${blank[i]}
        while [[ $word == *=* ]]; do
            [[ -n ${word%%=*} ]] && COMP_WORDS+=("${word%%=*}")
            COMP_WORDS+=("=")
            word=${word#*=}
        done
        if [[ -n $word || ($i -eq $last && ${blank[i]} != *=) ]]; then COMP_WORDS+=("$word"); fi
    done
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMP_LINE=$line
    COMP_POINT=${#line}
    COMPREPLY=()
    _mizuru_arc mizuru-arc "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
    printf '%s\n' "${COMPREPLY[@]}" | sort
}

expect() {  # expect LINE EXPECTED-OFFERS (blank-separated)
    local got want
    got=$(offers "$1" | tr '\n' ' ' | sed 's/ $//')
    want=$(tr -s ' ' '\n' <<<"$2" | sed '/^$/d' | sort | tr '\n' ' ' | sed 's/ $//')
    [[ $got == "$want" ]] || fail "'$1' offered [$got], expected [$want]"
}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
mkdir out
touch x.lzh ./-d

# Commands: the list mizuru-arc prints with its usage.
commands=$("$program" 2>&1 | sed -n 's/^commands: //p')
[[ -n $commands ]] || fail "mizuru-arc printed no command list"
expect "mizuru-arc " "$commands --help --version"
expect "mizuru-arc ex" "extract"

# Types: the list mizuru-arc names when it refuses one.
types=$("$program" type -T bogus x.lzh 2>&1 | sed -n 's/.*(\(.*\)).*/\1/p')
[[ -n $types ]] || fail "mizuru-arc named no types"
expect "mizuru-arc pack -T " "$types"
expect "mizuru-arc pack --type=z" "zip"

# Property names: every one of the option set, each followed by '='.
names=$("$option_names" | sed 's/$/=/' | tr '\n' ' ')
expect "mizuru-arc pack -o " "$names"
expect "mizuru-arc pack -o jy" "jyc= jyd= jyk= jyn= jyo="
expect "mizuru-arc pack -o PackFilter=" "archiver component"
expect "mizuru-arc pack -o ResFileUsage=pack,un" "pack,unpack"

# Options: each one offered is one mizuru-arc documents in its help.
help=$("$program" --help)
for option in $(offers "mizuru-arc pack -"); do
    [[ $option == -- ]] && continue
    grep -qe "$option\b" <<<"$help" || fail "option $option is not in mizuru-arc --help"
done
expect "mizuru-arc pack --ty" "--type"
expect "mizuru-arc list --j" "--json"
expect "mizuru-arc pack --j" ""
expect "mizuru-arc check --mode " "0 1 2 8 16 17 18"

# Directories for -C; after the archive, file names only, even those that begin with '-'.
expect "mizuru-arc extract -C " "out"
expect "mizuru-arc pack -o a=1 x.lzh -" "-d"
expect "mizuru-arc pack -- -" "-d"

((failures == 0)) || exit 1
echo "completion: all checks passed"
