#!/usr/bin/env bash
# The installed command.
#   install-test.sh install BUILD PREFIX [GIMP]   cmake --install into a fresh
#       PREFIX; GIMP is the GIMP plug-in's program under it, when built
#   install-test.sh moved PREFIX WORK BUILD [GIMP]
#       a copy of the install elsewhere works on its own: it converts with
#       its own default plug-in, and when a piece of it is missing it names
#       the copy's file, never one of the build tree's
#   install-test.sh manual PREFIX       man finds the manual, which holds every
#       option --help names and the sections a user looks for
#   install-test.sh completion PREFIX WORK   bash completes options (from
#       --help), formats, colour names (from the command), only folders for
#       --out-dir, and no files for options that take numbers
set -euo pipefail
case $1 in
install)
    build=$2 prefix=$3 gimp=${4:-}
    rm -rf "$prefix"
    cmake --install "$build" --prefix "$prefix" >/dev/null
    for f in bin/matteforger lib/matteforger/win32/mfworker.exe lib/matteforger/win32/Matteforger.8bf \
             lib/matteforger/win64/mfworker.exe lib/matteforger/win64/Matteforger.8bf \
             share/doc/matteforger/README.md share/doc/matteforger/docs/hosts.md share/man/man1/matteforger.1 \
             share/bash-completion/completions/matteforger $gimp; do
        [ -f "$prefix/$f" ] || { echo "FAIL: $f not installed"; exit 1; }
    done
    # Every page and picture the installed README links to is there beside it.
    doc=$prefix/share/doc/matteforger
    for link in $(grep -oE '\]\([^)#:]+\)' "$doc/README.md" | sed -E 's/^\]\((.*)\)$/\1/' | sort -u); do
        [ -e "$doc/$link" ] || { echo "FAIL: the installed README links to $link, which is not installed"; exit 1; }
    done
    echo "PASS: installed into $prefix" ;;
moved)
    prefix=$2 work=$3 build=$4 gimp=${5:-}
    rm -rf "$work"
    mkdir -p "$work"
    cp -a "$prefix" "$work/moved"
    p=$work/moved
    for exe in bin/matteforger $gimp; do
        if grep -qaF "$build" "$p/$exe"; then
            echo "FAIL: the installed $exe holds a path into the build tree $build"; exit 1
        fi
    done
    vips black "$work/t.v" 16 8 --bands 4
    vips linear "$work/t.v" "$work/in.png" "1 1 1 1" "10 20 30 128" --uchar  # half opaque: halfway from black to white
    "$p/bin/matteforger" -q "$work/in.png" -o "$work/out.png"
    [ "$(vips getpoint "$work/out.png" 3 3)" = "128 128 128 " ] ||  # opaque: no transparency kept
        { echo "FAIL: wrong mask: $(vips getpoint "$work/out.png" 3 3)"; exit 1; }
    expect_missing() {  # the file removed, what the command must name
        local gone=$1 code
        mv "$p/$gone" "$p/$gone.away"
        code=0
        "$p/bin/matteforger" -q "$work/in.png" -o "$work/out2.png" 2>"$work/err" || code=$?
        mv "$p/$gone.away" "$p/$gone"
        [ "$code" = 3 ] || { echo "FAIL: without $gone: exit $code, want 3"; cat "$work/err"; exit 1; }
        grep -qF "$p/$gone" "$work/err" || { echo "FAIL: without $gone the message does not name it:"; cat "$work/err"; exit 1; }
    }
    expect_missing lib/matteforger/win64/mfworker.exe
    expect_missing lib/matteforger/win64/Matteforger.8bf
    echo "PASS: the moved install converts and names its own files" ;;
manual)
    prefix=$2
    page=$(MANPATH=$prefix/share/man MANWIDTH=1000 man matteforger 2>&1) || { echo "FAIL: man: $page"; exit 1; }
    for want in "matteforger - turn pictures' transparency into masks" SYNOPSIS OPTIONS ENVIRONMENT EXAMPLES \
                "Exit status:" WINEPREFIX rebeccapurple "matteforger - -o -" "--out-dir masks" "130    cancelled"; do
        grep -qF -- "$want" <<<"$page" || { echo "FAIL: the manual lacks '$want'"; exit 1; }
    done
    options=$("$prefix/bin/matteforger" --help | grep -oE -- '--(\[no-\])?[a-z][a-z-]*' | sort -u)
    [ "$(wc -l <<<"$options")" -ge 14 ] || { echo "FAIL: too few options in --help: $options"; exit 1; }
    for o in $options; do
        grep -qF -- "$o" <<<"$page" || { echo "FAIL: the manual lacks $o"; exit 1; }
    done
    echo "PASS: the manual holds all $(wc -l <<<"$options") options and its sections" ;;
completion)
    prefix=$2 work=$3
    rm -rf "$work"
    mkdir -p "$work/masks" "$work/more"
    touch "$work/mask.png"
    cd "$work"
    PATH=$prefix/bin:$PATH bash -c '
        source /usr/share/bash-completion/bash_completion
        source "$1/share/bash-completion/completions/matteforger"
        offers() {  # what completing the last word offers, one per line
            COMP_WORDS=(matteforger "$@"); COMP_CWORD=$#; COMP_LINE="matteforger $*"; COMP_POINT=${#COMP_LINE}
            COMPREPLY=()
            _matteforger matteforger "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD-1]}"
            [ ${#COMPREPLY[@]} = 0 ] || printf "%s\n" "${COMPREPLY[@]}" | sort
        }
        check() {  # words... = expected
            local want=${!#} got
            got=$(offers "${@:1:$#-1}" | tr "\n" " ")
            [ "$got" = "$want" ] || { echo "FAIL: completing "${*:1:$#-1}": got "$got", want "$want""; exit 1; }
        }
        check --jo "--jobs "
        check --no "--no-progress "
        check -t w "webp "
        check --format=j "jp2 jpg jxl "
        check -d m "masks more "
        check -o m "mask.png masks more "
        check --save-settings m "mask.png masks more "
        check --dial "--dialog "
        check -j "" ""
        check -f nav "navajowhite navy "
        check --background=NAVY "navy "
        check -b rebecca "rebeccapurple "
        check -f "" "$(matteforger --colour-names | tr "\n" " ")"
        check --memory-share "" ""
        check --memory-share=m ""
        check --max-pixels m ""
    ' check "$prefix"
    echo "PASS: options, formats, colours and folders complete" ;;
esac
