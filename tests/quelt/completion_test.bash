#!/usr/bin/env bash
# Runs quelt's bash completion as bash runs it on Tab, with and without the
# bash-completion package where that is installed, and checks the replies.
# usage: completion_test.bash COMPLETION_FILE QUELT_BINARY WORK_DIR
set -u
completion=$1 quelt=$2 work=$3
rm -rf "$work" && mkdir -p "$work/keys" "$work/home" && touch "$work/keys/one.key"
export HOME=$work/home XDG_DATA_HOME=$work/data XDG_STATE_HOME=$work/state
unset QUELT_STORE
# A ring of three keys: 1 and 2 retired, 3 active (init makes key 1).
"$quelt" --store "$work/store" init >/dev/null 2>&1 || { echo "quelt init failed"; exit 1; }
for _ in 1 2; do "$quelt" --store "$work/store" rotate >/dev/null 2>&1 || { echo "quelt rotate failed"; exit 1; }; done

failures=0
run_cases() {
    local with=$1
    # Completes the line as bash does: the words split at blanks and at ':'
    # (in COMP_WORDBREAKS), the replies one a line.
    complete_line() {
        COMP_LINE=$1 COMP_POINT=${#1}
        read -ra COMP_WORDS <<<"${1//:/ : }"
        [[ $1 == *" " || $1 == *: ]] && COMP_WORDS+=("")
        COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
        COMPREPLY=()
        _quelt quelt
        ((${#COMPREPLY[@]} == 0)) || printf '%s\n' "${COMPREPLY[@]}"
    }
    expect() {
        local line=$1 want=$2 got
        got=$(complete_line "$line" | sort | tr '\n' ' ')
        if [[ $got != "$want" ]]; then
            echo "$with: '$line' completes to '$got', not '$want'"
            failures=$((failures + 1))
            return 1
        fi
    }
    expect "$quelt init --wrap " "file: none pkcs11: "
    expect "$quelt init --wrap file:$work/k" "$work/keys/ "
    expect "$quelt init --wrap file:$work/keys/o" "$work/keys/one.key "
    expect "$quelt drop --store $work/store --key " "1 2 "
    expect "$quelt drop --store=$work/store --key 2" "2 "
    expect "$quelt drop --store $work/none --key " ""
    expect "$quelt help re" "reencrypt rewrap "
    expect "$quelt drop --re" "--retired-before "
    expect "$quelt encrypt --o" "--once --out "
    # DPAPI only where bash runs on Windows; the subshell keeps OSTYPE's change to itself.
    (OSTYPE=msys && expect "$quelt init --wrap d" "dpapi: ") || failures=$((failures + 1))
}

bash_completion=/usr/share/bash-completion/bash_completion
for with in plain bash-completion; do
    if [[ $with == bash-completion ]]; then
        [[ -r $bash_completion ]] || continue
        # shellcheck disable=SC1090
        source "$bash_completion"
    fi
    # shellcheck disable=SC1090
    source "$completion"
    run_cases "$with"
done
if [[ -e $work/none ]]; then
    echo "completing --key made a store"
    failures=$((failures + 1))
fi
exit $((failures > 0))
