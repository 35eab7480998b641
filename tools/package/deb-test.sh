#!/usr/bin/env bash
# The Debian package as a user meets it, on this machine: made from the
# build by CPack, clean by lintian, installed with apt-get, used by an
# ordinary user with an empty home folder from a folder of their own (a
# picture converted, the manual read), then purged with nothing of it left.
#   deb-test.sh BUILD WORK SAMPLE
set -euo pipefail
build=$1 work=$2 sample=$3
fail() { echo "FAIL: $*"; exit 1; }
[ "$(id -u)" = 0 ] || fail "installs a package on this machine: run as root (CI runs as root)"
if dpkg-query -W -f='${Status}' matteforger 2>/dev/null | grep -q "ok installed"; then
    fail "matteforger is already installed here; this test installs and purges its own"
fi
user=nobody
rm -rf "$work"
mkdir -p "$work/out"
# The user's home and pictures where any user can reach them.
mine=$(mktemp -d /tmp/matteforger-deb-test.XXXXXX)
chmod 755 "$mine"
installed=0
cleanup() {
    if [ $installed = 1 ]; then
        DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq matteforger >/dev/null 2>&1 || dpkg --purge matteforger >/dev/null 2>&1 || true
    fi
    [ -d "$mine/home/.cache/matteforger/wine" ] &&
        runuser -u "$user" -- env WINEPREFIX="$mine/home/.cache/matteforger/wine" wineserver -k 2>/dev/null || true
    rm -rf "$work" "$mine"
}
trap cleanup EXIT

# Made the way ./dev package makes it, into a folder of the test's own.
cpack --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 || { cat "$work/cpack.log"; fail "cpack"; }
deb=$(realpath "$work"/out/matteforger_*_amd64.deb)  # apt-get takes a path, not a name
version=$(dpkg-deb -f "$deb" Version)
[ "$(basename "$deb")" = "matteforger_${version}_amd64.deb" ] || fail "package named $(basename "$deb")"
depends=$(dpkg-deb -f "$deb" Depends)
names=$(tr ',' '\n' <<<"$depends" | awk '{print $1}')
for want in wine64 wine libvips42 libstdc++6; do
    grep -qxF "$want" <<<"$names" || fail "Depends lacks $want: $depends"
done
[ "$(dpkg-deb -f "$deb" Recommends)" = wine32 ] || fail "Recommends: $(dpkg-deb -f "$deb" Recommends)"
# Not one tag, the pedantic and informational ones included.
tags=$(lintian --pedantic --info --display-experimental --fail-on none "$deb" 2>/dev/null || true)
[ -z "$tags" ] || { echo "$tags"; fail "lintian"; }

dpkg-deb -c "$deb" | awk '{print $NF}' | sed 's|^\./|/|' >"$work/files"
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "$deb" >"$work/apt.log" 2>&1 || { cat "$work/apt.log"; fail "apt-get install"; }
installed=1
[ "$(command -v matteforger)" = /usr/bin/matteforger ] || fail "matteforger is not /usr/bin/matteforger"

# An ordinary user, an empty home, a folder of their own; no Wine settings.
mkdir -p "$mine/home" "$mine/pictures"
cp "$sample" "$mine/pictures/in.png"
chown -R "$user" "$mine/home" "$mine/pictures"
as_user() { (cd "$mine/pictures" && runuser -u "$user" -- env -i HOME="$mine/home" PATH=/usr/bin:/bin LANG=C.UTF-8 "$@"); }
as_user matteforger in.png -o mask.png -f '#102030' -b white 2>"$work/err" || { cat "$work/err"; fail "the conversion"; }
grep -q "setting Wine up in $mine/home/.cache/matteforger/wine" "$work/err" || { cat "$work/err"; fail "no word about setting Wine up"; }
point=$(vips getpoint "$mine/pictures/mask.png" 0 0)
[ "$point" = "16 32 48 255 " ] || fail "corner of the mask is '$point', want the foreground (transparent corner)"
[ ! -e "$mine/home/.wine" ] || fail "~/.wine made"
size=$(du -sm "$mine/home/.cache/matteforger/wine" | cut -f1)
as_user man -P cat matteforger >"$work/man.txt" 2>"$work/man.err" || { cat "$work/man.err"; fail "man matteforger"; }
grep -q "^NAME" "$work/man.txt" && grep -q "MATTEFORGER_IDLE_SECONDS" "$work/man.txt" ||
    { head -20 "$work/man.txt"; fail "the manual is not the command's"; }
as_user matteforger --version | grep -q "^matteforger $version" || fail "--version does not say $version"

DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq matteforger >"$work/apt.log" 2>&1 || { cat "$work/apt.log"; fail "apt-get purge"; }
installed=0
dpkg-query -W matteforger >/dev/null 2>&1 && fail "dpkg still knows matteforger"
left=""
while read -r f; do
    # A folder that another installed package also holds stays, as it should.
    case $f in */) dpkg-query -S "${f%/}" >/dev/null 2>&1 && continue ;; esac
    [ -e "$f" ] && left="$left $f"
done <"$work/files"
[ -z "$left" ] || fail "left after the purge:$left"
echo "PASS: $(basename "$deb") installed, converted as $user (own Wine prefix: $size MiB), manual read, purged clean"
