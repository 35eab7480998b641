#!/usr/bin/env bash
# The installed command.
#   install-test.sh install BUILD PREFIX   cmake --install into a fresh PREFIX
#   install-test.sh moved PREFIX WORK BUILD
#       a copy of the install elsewhere works on its own: it converts with
#       its own default plug-in, and when a piece of it is missing it names
#       the copy's file, never one of the build tree's
set -euo pipefail
case $1 in
install)
    build=$2 prefix=$3
    rm -rf "$prefix"
    cmake --install "$build" --prefix "$prefix" >/dev/null
    for f in bin/matteforger lib/matteforger/win32/mfworker.exe lib/matteforger/win32/Matteforger.8bf \
             lib/matteforger/win64/mfworker.exe lib/matteforger/win64/Matteforger.8bf \
             share/doc/matteforger/README.md share/doc/matteforger/hosts.md; do
        [ -f "$prefix/$f" ] || { echo "FAIL: $f not installed"; exit 1; }
    done
    echo "PASS: installed into $prefix" ;;
moved)
    prefix=$2 work=$3 build=$4
    rm -rf "$work"
    mkdir -p "$work"
    cp -a "$prefix" "$work/moved"
    p=$work/moved
    if grep -qaF "$build" "$p/bin/matteforger"; then
        echo "FAIL: the installed command holds a path into the build tree $build"; exit 1
    fi
    vips black "$work/t.v" 16 8 --bands 4
    vips linear "$work/t.v" "$work/in.png" "1 1 1 1" "10 20 30 128" --uchar  # half opaque: halfway from black to white
    "$p/bin/matteforger" -q "$work/in.png" -o "$work/out.png"
    [ "$(vips getpoint "$work/out.png" 3 3)" = "128 128 128 255 " ] ||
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
esac
