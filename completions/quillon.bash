# bash completion for quillon                               -*- shell-script -*-
# Needs nothing from the bash-completion package, though it lives happily beside it.

_quillon() {
    local cur=${COMP_WORDS[COMP_CWORD]}
    local prev=
    ((COMP_CWORD > 0)) && prev=${COMP_WORDS[COMP_CWORD - 1]}

    # --secret-command takes a shell command of the user's own, --name a template: nothing to offer.
    if [[ $prev == --secret-command || $prev == --name ]]; then
        COMPREPLY=()
        return
    fi
    # --ssh takes an ssh destination: the Host aliases of ~/.ssh/config, patterns left out.
    if [[ $prev == --ssh ]]; then
        local hosts=
        [[ -r ~/.ssh/config ]] && hosts=$(awk 'tolower($1) == "host" { for (i = 2; i <= NF; i++) if ($i !~ /[*?!]/) print $i }' ~/.ssh/config)
        mapfile -t COMPREPLY < <(compgen -W "$hosts" -- "$cur")
        return
    fi
    # query's --format takes one of its three words.
    if [[ $prev == --format ]]; then
        mapfile -t COMPREPLY < <(compgen -W "csv tsv json" -- "$cur")
        return
    fi
    # import's --pgpass, --pg-service and --my-cnf may take the file to read.
    if [[ $prev == --pgpass || $prev == --pg-service || $prev == --my-cnf ]]; then
        if [[ $cur != -* ]]; then
            compopt -o filenames 2>/dev/null
            mapfile -t COMPREPLY < <(compgen -f -- "$cur")
            return
        fi
    fi
    # --config takes a file, written either as the next word or after "=". With "=" among
    # COMP_WORDBREAKS (the default) bash splits --config=FILE into three words.
    if [[ $prev == --config || ($prev == = && ${COMP_WORDS[COMP_CWORD - 2]} == --config) ]]; then
        compopt -o filenames 2>/dev/null
        mapfile -t COMPREPLY < <(compgen -f -- "$cur")
        return
    fi
    if [[ $cur == --config=* ]]; then
        compopt -o filenames 2>/dev/null
        mapfile -t COMPREPLY < <(compgen -f -P --config= -- "${cur#--config=}")
        return
    fi

    # The first word that is neither a flag nor the value of --config picks the command;
    # a help command's second such word is the topic.
    local command= topic= endOfFlags= word i
    for ((i = 1; i < COMP_CWORD; i++)); do
        word=${COMP_WORDS[i]}
        if [[ -z $endOfFlags ]]; then
            case $word in
                --) endOfFlags=1; continue ;;
                --config | --secret-command | --name | --ssh | --format)
                    ((i++))
                    [[ ${COMP_WORDS[i]} == = ]] && ((i++))
                    continue ;;
                -*) continue ;;
            esac
        fi
        if [[ -z $command ]]; then
            command=$word
        elif [[ -z $topic ]]; then
            topic=$word
        fi
    done

    if [[ -z $endOfFlags && $cur == -* ]]; then
        local flags="--config -h --help"
        case $command in
            '') flags+=" -t --toggle" ;;   # -t belongs to quillon itself alone
            list) flags+=" -l --long" ;;
            show | url) flags+=" --password" ;;
            check) flags+=" --all" ;;
            query) flags+=" --format" ;;
            import) flags+=" --secret-command --name --ssh --pgpass --pg-service --my-cnf --keyring --dry-run" ;;
        esac
        mapfile -t COMPREPLY < <(compgen -W "$flags" -- "$cur")
        return
    fi

    if [[ -z $command ]] || [[ $command == help && -z $topic ]]; then
        mapfile -t COMPREPLY < <(compgen -W "add load help list show url import remove rename keyring edit open check browse query version" -- "$cur")
        return
    fi
    case $command in
        check)
            # Any number of names.
            mapfile -t COMPREPLY < <(compgen -W "$(quillon list 2>/dev/null)" -- "$cur")
            return ;;
        show | url | remove | rename | edit | open | browse | query)
            # One saved definition's name, as quillon lists them.
            if [[ -z $topic ]]; then
                mapfile -t COMPREPLY < <(compgen -W "$(quillon list 2>/dev/null)" -- "$cur")
                return
            fi ;;
        keyring)
            # Any number of names.
            mapfile -t COMPREPLY < <(compgen -W "$(quillon list 2>/dev/null)" -- "$cur")
            return ;;
    esac
    # add, load, list and import take no words to complete, nor does the client after open,
    # nor query's SQL.
    COMPREPLY=()
}
complete -F _quillon quillon
