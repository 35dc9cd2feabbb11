# bash completion for tessaly-scan: its options (as its --help lists them), the formats of
# --format, interface names for --link6, files and folders where an option takes one.
# Installed as /usr/share/bash-completion/completions/tessaly-scan, which bash-completion
# loads the first time tessaly-scan is completed.

# The long options, and those that take a value, from the program's own help: lines that
# begin with an option (the help's continuation lines are indented further).
_tessaly_scan_options()
{
    "$1" --help 2>/dev/null | sed -nE 's/^ {2,6}(-h, )?(--[a-z0-9-]+).*/\2/p'
}
_tessaly_scan_valued()
{
    "$1" --help 2>/dev/null | sed -nE 's/^ {2,6}(--[a-z0-9-]+) [^ ].*/\1/p'
}

_tessaly_scan()
{
    local cur=${COMP_WORDS[COMP_CWORD]} prev=""
    local program=${COMP_WORDS[0]}
    ((COMP_CWORD > 0)) && prev=${COMP_WORDS[COMP_CWORD - 1]}
    # --option=value: bash splits at the = (COMP_WORDBREAKS).
    if [[ $cur == = ]]; then
        prev=${COMP_WORDS[COMP_CWORD - 1]}
        cur=""
    elif [[ $prev == = ]] && ((COMP_CWORD > 1)); then
        prev=${COMP_WORDS[COMP_CWORD - 2]}
    fi
    COMPREPLY=()
    case $prev in
    --format)
        mapfile -t COMPREPLY < <(compgen -W 'tsv csv json prometheus' -- "$cur")
        return
        ;;
    --link6)
        # Every interface but loopback, which has no link to echo on.
        local names
        names=$(command ls /sys/class/net 2>/dev/null | grep -vx lo)
        mapfile -t COMPREPLY < <(compgen -W "$names" -- "$cur")
        return
        ;;
    --report | --xlsx | --textfile | --targets-from | --since)
        compopt -o filenames 2>/dev/null
        mapfile -t COMPREPLY < <(compgen -f -- "$cur")
        return
        ;;
    --vendors)
        compopt -o filenames 2>/dev/null
        mapfile -t COMPREPLY < <(compgen -d -- "$cur")
        return
        ;;
    esac
    # Any other option's value is the user's own (a number, a list, KEY=VALUE).
    if [[ $prev == --* ]] && _tessaly_scan_valued "$program" | grep -qxF -- "$prev"; then
        return
    fi
    if [[ $cur == -* ]]; then
        mapfile -t COMPREPLY < <(compgen -W "$(_tessaly_scan_options "$program")" -- "$cur")
    fi
}
complete -F _tessaly_scan tessaly-scan
