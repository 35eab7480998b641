#!/usr/bin/env bash
# A new user's first calls: no WINEPREFIX, no XDG_CACHE_HOME, an empty home.
# Two calls at once set the prefix up once between them, in the cache
# folder; ~/.wine never appears and nothing else lands in the home folder.
set -euo pipefail
exe=$1 work=$2 sample=$3
rm -rf "$work"
mkdir -p "$work/home" "$work/pictures"
home=$work/home prefix=$work/home/.cache/matteforger/wine
cleanup() {
    env -u TMPDIR WINEPREFIX=$prefix wineserver -k 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
cp "$sample" "$work/pictures/a.png"
cp "$sample" "$work/pictures/b.png"
cd "$work/pictures"
run() { env -u WINEPREFIX -u XDG_CACHE_HOME -u WINEDLLOVERRIDES HOME="$home" "$exe" -q "$@"; }
run a.png -o a-mask.png 2>"$work/err-a" & first=$!
run b.png -o b-mask.png 2>"$work/err-b" & second=$!
fail=0
wait $first || { echo "FAIL: first call exited $?"; cat "$work/err-a"; fail=1; }
wait $second || { echo "FAIL: second call exited $?"; cat "$work/err-b"; fail=1; }
[ -s a-mask.png ] && [ -s b-mask.png ] || { echo "FAIL: a mask is missing"; fail=1; }
n=$(cat "$work/err-a" "$work/err-b" | grep -c "setting Wine up in $prefix" || true)
[ "$n" = 1 ] || { echo "FAIL: the set-up notice came $n times, want once:"; cat "$work/err-a" "$work/err-b"; fail=1; }
run a.png -o again.png 2>"$work/err-c" || { echo "FAIL: third call"; fail=1; }
[ ! -s "$work/err-c" ] || { echo "FAIL: the third call said something:"; cat "$work/err-c"; fail=1; }
[ -f "$prefix/system.reg" ] || [ -d "$prefix/drive_c" ] || { echo "FAIL: no prefix in $prefix"; fail=1; }
[ ! -e "$home/.wine" ] || { echo "FAIL: ~/.wine was made"; fail=1; }
# The cache folder, the prefix and the idle workers' socket folder the user's alone.
for folder in "$home/.cache/matteforger" "$prefix" "$home/.cache/matteforger/park"; do
    mode=$(stat -c %a "$folder" 2>/dev/null || echo none)
    [ "$mode" = 700 ] || { echo "FAIL: $folder has mode $mode, want 700"; fail=1; }
done
# Nothing else in the home folder (the idle workers' and the resident's
# sockets aside): no
# menus, icons or file associations.
other=$(cd "$home" && find . -mindepth 1 -not -path './.cache' -not -path './.cache/matteforger' \
        -not -path './.cache/matteforger/wine.lock' -not -path './.cache/matteforger/wine' \
        -not -path './.cache/matteforger/wine/*' -not -path './.cache/matteforger/park' \
        -not -path './.cache/matteforger/park/matteforger-park-*' \
        -not -path './.cache/matteforger/park/matteforger-resident-*')
[ -z "$other" ] || { echo "FAIL: also made in the home folder:"; echo "$other"; fail=1; }
echo "prefix: $(du -sh "$prefix" | cut -f1), notice: $(cat "$work/err-a" "$work/err-b" | grep 'setting Wine up')"
[ $fail = 0 ] && echo "PASS: one set-up for two calls, in the cache folder, nothing else in the home folder"
exit $fail
