# bash completion for orvo(1): commands, options and their fixed values.
# Nothing here runs orvo or touches the network; TARGET is left to the user.

_orvo() {
    local cur=${COMP_WORDS[COMP_CWORD]}
    local prev=${COMP_WORDS[COMP_CWORD - 1]}
    local globals="--format --idle --total --guid --magic --password-file --help"
    local commands="search info set-ip set-dhcp reboot plan apply doctor"
    local command="" positionals=0 i

    # The command is the first word that is neither an option nor its value.
    for ((i = 1; i < COMP_CWORD; i++)); do
        case ${COMP_WORDS[i]} in
        --format | --idle | --total | --guid | --magic | --password-file | --ip | --mask | --gateway | \
            --interval | --timeout | --range | --product | --parallel | --max-failures | --site | \
            --verify-timeout | --report | --password-map | --output)
            ((i++))
            ;;
        -*) ;;
        *)
            if [[ -z $command ]]; then
                command=${COMP_WORDS[i]}
            else
                ((positionals++))
            fi
            ;;
        esac
    done

    case $prev in
    --format)
        if [[ $command == doctor ]]; then
            COMPREPLY=($(compgen -W "table json" -- "$cur"))
        else
            COMPREPLY=($(compgen -W "table json csv prometheus" -- "$cur"))
        fi
        return
        ;;
    --password-file | --report | --password-map | --output)
        COMPREPLY=($(compgen -f -- "$cur"))
        return
        ;;
    --idle | --total | --guid | --magic | --ip | --mask | --gateway | --interval | --timeout | --range | \
        --product | --parallel | --max-failures | --site | --verify-timeout)
        return
        ;;
    esac

    local options=""
    case $command in
    "")
        if [[ $cur == -* ]]; then
            COMPREPLY=($(compgen -W "$globals --version" -- "$cur"))
        else
            COMPREPLY=($(compgen -W "$commands" -- "$cur"))
        fi
        return
        ;;
    search) options="--watch --interval --output" ;;
    set-ip) options="--ip --mask --gateway --force" ;;
    set-dhcp)
        if [[ $cur != -* && $positionals -eq 1 ]]; then
            COMPREPLY=($(compgen -W "on off" -- "$cur"))
            return
        fi
        ;;
    reboot) options="--wait --timeout" ;;
    plan) options="--range --mask --gateway --product --keep-in-range" ;;
    apply)
        options="--dry-run --parallel --max-failures --keep-going --allow-absent --site --verify-timeout --report"
        options+=" --password-map --force"
        if [[ $cur != -* && $positionals -eq 0 ]]; then
            COMPREPLY=($(compgen -f -- "$cur"))
            return
        fi
        ;;
    esac
    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "$options $globals" -- "$cur"))
    fi
}
complete -F _orvo orvo
