# bash completion for kesmarin-tui: its options, the report subcommand and its options, files
# where a path is asked for, time zone names for --tz.

_kesmarin_tui() {
    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]}
    local report=0 i
    for ((i = 1; i < COMP_CWORD; i++)); do
        [[ ${COMP_WORDS[i]} == report ]] && report=1
    done
    COMPREPLY=()
    case $prev in
        -c | --config | --debug-log | --journal)
            compopt -o filenames 2>/dev/null
            mapfile -t COMPREPLY < <(compgen -f -- "$cur")
            return
            ;;
        --tz)
            mapfile -t COMPREPLY < <(cd /usr/share/zoneinfo 2>/dev/null && compgen -f -- "$cur")
            return
            ;;
        --cost)
            mapfile -t COMPREPLY < <(compgen -W "fifo average" -- "$cur")
            return
            ;;
        --date | --from | --to | --account)
            return
            ;;
    esac
    if ((report)); then
        mapfile -t COMPREPLY < <(compgen -W "--date --from --to --account --journal --tz --cost --csv --json -h --help" -- "$cur")
    else
        mapfile -t COMPREPLY < <(compgen -W "-c --config --debug-log -h --help -V --version report" -- "$cur")
    fi
}
complete -F _kesmarin_tui kesmarin-tui
