# Bash completion for jbig: commands, the options of each, the values of --format and --to,
# and file names elsewhere. Installed as share/bash-completion/completions/jbig.

# File names through bash-completion's helper where it is loaded, else plain ones.
_jbig_files()
{
    if declare -F _filedir >/dev/null; then
        _filedir "$@"
    elif [[ "$1" == -d ]]; then
        COMPREPLY=($(compgen -d -- "$cur"))
    else
        COMPREPLY=($(compgen -f -- "$cur"))
    fi
}

_jbig()
{
    local cur prev words cword
    if declare -F _init_completion >/dev/null; then
        _init_completion || return
    else
        cur="${COMP_WORDS[COMP_CWORD]}"
        prev="${COMP_WORDS[COMP_CWORD - 1]}"
        words=("${COMP_WORDS[@]}")
        cword=$COMP_CWORD
    fi

    local global="--module --verbose -v --quiet -q --help -h"
    local conversion="--output-dir -o --jobs -j --max-memory --force -f --skip-existing"
    local encode="--layers --size --format --lines-once --in-memory --bilevel --flatten --keep-depth --pages --template --stripe-lines --at-max --typical-prediction --deterministic-prediction --order --height-at-end --profile --best $conversion $global"
    local decode="--size --exact-size --passes --pass-files --keep-partial --format --in-memory --max-output --raw --to $conversion $global"
    local info="--json $global"

    # The command is the first word that is neither an option nor --module's value.
    local command="" i
    for ((i = 1; i < cword; i++)); do
        case "${words[i]}" in
        --module) ((i++)) ;;
        -*) ;;
        *)
            command="${words[i]}"
            break
            ;;
        esac
    done

    case "$prev" in
    --module)
        _jbig_files so
        return
        ;;
    --format)
        COMPREPLY=($(compgen -W "file plain reversed" -- "$cur"))
        return
        ;;
    --to)
        COMPREPLY=($(compgen -W "pbm pgm ppm pnm pam png" -- "$cur"))
        return
        ;;
    --template)
        COMPREPLY=($(compgen -W "two three" -- "$cur"))
        return
        ;;
    --typical-prediction | --deterministic-prediction)
        COMPREPLY=($(compgen -W "on off" -- "$cur"))
        return
        ;;
    --order)
        COMPREPLY=($(compgen -W "ileave,smid ileave seq seq,ileave hitolo,ileave,smid none" -- "$cur"))
        return
        ;;
    --profile)
        COMPREPLY=($(compgen -W "fax" -- "$cur"))
        return
        ;;
    -o | --output-dir)
        _jbig_files -d
        return
        ;;
    --layers | --size | --passes | --pass-files | -j | --jobs | --max-memory | --max-output | --stripe-lines | --at-max)
        return
        ;;
    esac

    case "$command" in
    "")
        if [[ "$cur" == -* ]]; then
            COMPREPLY=($(compgen -W "$global --version -V" -- "$cur"))
        else
            COMPREPLY=($(compgen -W "encode decode info help" -- "$cur"))
        fi
        ;;
    help)
        COMPREPLY=($(compgen -W "encode decode info" -- "$cur"))
        ;;
    encode)
        if [[ "$cur" == -* ]]; then
            COMPREPLY=($(compgen -W "$encode" -- "$cur"))
        else
            _jbig_files
        fi
        ;;
    decode)
        if [[ "$cur" == -* ]]; then
            COMPREPLY=($(compgen -W "$decode" -- "$cur"))
        else
            _jbig_files
        fi
        ;;
    info)
        if [[ "$cur" == -* ]]; then
            COMPREPLY=($(compgen -W "$info" -- "$cur"))
        else
            _jbig_files '@(jbg|jbig)'
        fi
        ;;
    esac
} && complete -F _jbig jbig
