# bash completion for quelt: its commands, their options and the values that can be listed.
_quelt() {
    local cur prev words cword
    if declare -F _init_completion >/dev/null; then
        _init_completion || return
    else
        cur=${COMP_WORDS[COMP_CWORD]}
        prev=${COMP_WORDS[COMP_CWORD - 1]}
        words=("${COMP_WORDS[@]}")
        cword=$COMP_CWORD
    fi

    local commands="encrypt decrypt status rotate reencrypt retire drop init rewrap help"
    local places="--store --log -v --verbose --help"

    case $prev in
        --store)
            COMPREPLY=($(compgen -d -- "$cur"))
            return
            ;;
        --log | -i | --in | -o | --out)
            COMPREPLY=($(compgen -f -- "$cur"))
            return
            ;;
        --every)
            COMPREPLY=($(compgen -W "off 30 90 365" -- "$cur"))
            return
            ;;
        --wrap)
            COMPREPLY=($(compgen -W "none file: pkcs11: dpapi:" -- "$cur"))
            compopt -o nospace 2>/dev/null
            return
            ;;
        --before | --key)
            return
            ;;
    esac

    # The command is the first word that is neither an option nor an option's value.
    local command="" i
    for ((i = 1; i < cword; i++)); do
        case ${words[i]} in
            --store | --log) ((i++)) ;;
            -*) ;;
            *)
                command=${words[i]}
                break
                ;;
        esac
    done

    local options
    local results="$places -o --out"
    case $command in
        "") options="$places -V --version" ;;
        encrypt) options="$results -i --in --once" ;;
        decrypt | reencrypt) options="$results -i --in" ;;
        status) options="$results --json" ;;
        rotate) options="$results --every" ;;
        retire) options="$results --before --yes" ;;
        drop) options="$results --key --yes" ;;
        init | rewrap) options="$results --wrap" ;;
        *) options=$results ;;
    esac

    if [[ -z $command && $cur != -* ]]; then
        COMPREPLY=($(compgen -W "$commands" -- "$cur"))
    else
        COMPREPLY=($(compgen -W "$options" -- "$cur"))
    fi
}
complete -F _quelt quelt
