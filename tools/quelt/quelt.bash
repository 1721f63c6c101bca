# bash completion for quelt: its commands, their options and the values that can be listed.

# The ids of the retired keys of the store that the words name (--store, else
# QUELT_STORE, else the default), the ones `quelt drop --key` takes; nothing
# when there is no store. status only reads, so completing never makes one.
_quelt_retired_keys() {
    local store="" i
    for ((i = 1; i < ${#words[@]} - 1; i++)); do
        case ${words[i]} in
            --store) store=${words[i + 1]} ;;
            --store=*) store=${words[i]#--store=} ;;
        esac
    done
    [[ $store == "~"/* ]] && store=$HOME/${store#"~"/}
    local args=(status --json)
    [[ -n $store ]] && args+=(--store "$store")
    "${words[0]}" "${args[@]}" </dev/null 2>/dev/null |
        grep -o '"id":[0-9]*,"state":"retired"' | sed 's/^"id":\([0-9]*\),.*/\1/'
}

# Paths after "file:" for --wrap, folders with their "/". bash puts back only
# the part of the word after the last character of COMP_WORDBREAKS in it
# (':' by default), so the replies leave out what comes up to there.
_quelt_key_files() {
    local reply before=""
    [[ $COMP_WORDBREAKS == *:* ]] && before=${cur%"${cur##*:}"}
    COMPREPLY=()
    while IFS= read -r reply; do
        [[ -d $reply ]] && reply+=/
        reply=file:$reply
        COMPREPLY+=("${reply#"$before"}")
    done < <(compgen -f -- "${cur#file:}")
    compopt -o nospace 2>/dev/null
}

_quelt() {
    local cur prev words cword
    if declare -F _init_completion >/dev/null; then
        _init_completion -n : || return
    else
        # Without bash-completion: the line split at blanks only, so that "file:PATH" stays one word.
        local line=${COMP_LINE:0:COMP_POINT}
        read -ra words <<<"$line"
        [[ -z $line || $line == *[[:space:]] ]] && words+=("")
        cword=$((${#words[@]} - 1))
        cur=${words[cword]}
        prev=${words[cword - 1]}
    fi

    # retire, the old name of drop --retired-before, is not offered, but its options still are.
    local commands="encrypt decrypt status rotate reencrypt drop init rewrap home keyfile help"
    local places="--store --log --wait -v --verbose --help"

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
            if [[ $cur == file:* ]]; then
                _quelt_key_files
                return
            fi
            local custodies="none file: pkcs11:"
            # DPAPI is a custody of Windows only: offered where bash runs there.
            [[ $OSTYPE == msys* || $OSTYPE == cygwin* ]] && custodies+=" dpapi:"
            COMPREPLY=($(compgen -W "$custodies" -- "$cur"))
            compopt -o nospace 2>/dev/null
            return
            ;;
        --key)
            COMPREPLY=($(compgen -W "$(_quelt_retired_keys)" -- "$cur"))
            return
            ;;
        --before | --retired-before | --home | --ring)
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
        encrypt) options="$results -i --in --once --empty" ;;
        decrypt | reencrypt) options="$results -i --in" ;;
        status) options="$results --json" ;;
        rotate) options="$results --every" ;;
        retire) options="$results --before --yes" ;;
        drop) options="$results --key --retired-before --yes" ;;
        init) options="$results --wrap --new-key --home --ring" ;;
        rewrap) options="$results --wrap" ;;
        home)
            # The action first, then its options.
            if [[ ${words[cword - 1]} == home && $cur != -* ]]; then
                COMPREPLY=($(compgen -W "push pull move" -- "$cur"))
                return
            fi
            options="$results --yes --home --ring"
            ;;
        keyfile) options="$places" ;;
        help) options="--help" ;;
        *) options=$results ;;
    esac

    # After help comes the command whose usage it shows.
    if [[ $cur != -* && ( -z $command || $command == help ) ]]; then
        COMPREPLY=($(compgen -W "$commands" -- "$cur"))
    else
        COMPREPLY=($(compgen -W "$options" -- "$cur"))
    fi
}
complete -F _quelt quelt
