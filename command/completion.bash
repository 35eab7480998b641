# bash completion for matteforger                          -*- shell-script -*-
# The options come from the command's own --help, the colour names from
# the command too (--colour-names), so neither is written twice.

_matteforger()
{
    local cur prev words cword split
    _init_completion -s || return

    case $prev in
        -h | --help | -V | --version | --about)
            return ;;
        -o | --output | --settings | --save-settings)
            _filedir
            return ;;
        -p | --plugin)
            _filedir 8bf
            return ;;
        -d | --out-dir)
            _filedir -d
            return ;;
        -t | --format)
            COMPREPLY=($(compgen -W 'png tif webp jpg gif heic avif jxl jp2 ppm' -- "$cur"))
            return ;;
        -f | --foreground | -b | --background)
            COMPREPLY=($(compgen -W '$("$1" --colour-names 2>/dev/null)' -- "${cur,,}"))
            return ;;
        -r | --rect | -j | --jobs | --timeout | --memory-share | --max-pixels | --decode-timeout)
            return ;;
    esac
    $split && return

    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W '$(_parse_help "$1")' -- "$cur"))
        [[ ${COMPREPLY-} == *= ]] && compopt -o nospace
        return
    fi
    _filedir
} &&
    complete -F _matteforger matteforger

# ex: filetype=sh
