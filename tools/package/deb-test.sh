#!/usr/bin/env bash
# The Debian packages as a user meets them, on this machine: made from the
# build by CPack, each clean by lintian, installed with apt-get, used by an
# ordinary user with an empty home folder from a folder of their own (a
# picture converted, the manual read), then purged with nothing of them
# left. PACKAGES are the package names this build makes: matteforger, and
# gimp-plugin-matteforger when the build has a GIMP plug-in.
#   deb-test.sh BUILD WORK SAMPLE PACKAGES...
set -euo pipefail
build=$1 work=$2 sample=$3
shift 3
packages=("$@")
fail() { echo "FAIL: $*"; exit 1; }
[ "$(id -u)" = 0 ] || fail "installs packages on this machine: run as root (CI runs as root)"
[ "${packages[0]:-}" = matteforger ] || fail "the package list starts with matteforger: ${packages[*]}"
# One package test at a time on the machine, whichever tree it comes from
# (/run: only root writes there).
exec 9>/run/matteforger-package-test.lock
flock 9
for p in "${packages[@]}"; do
    if dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed"; then
        fail "$p is already installed here; this test installs and purges its own"
    fi
done
# Package versions and file names carry the release they were built on.
release=$(. /etc/os-release && echo "$VERSION_ID")
libvips=$(. /etc/os-release && case $VERSION_CODENAME in bookworm) echo libvips42 ;; *) echo libvips42t64 ;; esac)
user=nobody
rm -rf "$work"
mkdir -p "$work/out"
# The user's home and pictures where any user can reach them.
mine=$(mktemp -d /tmp/matteforger-deb-test.XXXXXX)
chmod 755 "$mine"
installed=0
purge() { DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq "$@"; }
cleanup() {
    if [ $installed = 1 ]; then
        purge "${packages[@]}" >/dev/null 2>&1 || dpkg --purge "${packages[@]}" >/dev/null 2>&1 || true
    fi
    [ -d "$mine/home/.cache/matteforger/wine" ] &&
        runuser -u "$user" -- env -u TMPDIR WINEPREFIX="$mine/home/.cache/matteforger/wine" wineserver -k 2>/dev/null || true
    rm -rf "$work" "$mine"
}
trap cleanup EXIT

# Made the way ./dev package makes them, into a folder of the test's own.
cpack --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 || { cat "$work/cpack.log"; fail "cpack"; }
made=$(cd "$work/out" && ls -- *.deb | sort)
debs=()
for p in "${packages[@]}"; do
    deb=$(realpath "$work/out/${p}_"*"~deb${release}_amd64.deb" 2>/dev/null) || fail "no ${p}_*~deb${release}_amd64.deb among: $made"
    debs+=("$deb")  # apt-get takes a path, not a name
done
want=$(for deb in "${debs[@]}"; do basename "$deb"; done | sort)
[ "$want" = "$made" ] || fail "made $made, want $want"
version=$(dpkg-deb -f "${debs[0]}" Version)
upstream=${version%~deb*}
[ "$version" = "$upstream~deb$release" ] || fail "version $version does not name Debian $release"
fields() { dpkg-deb -f "$1" "$2" | tr ',' '\n' | sed 's/^ *//'; }
names() { fields "$@" | awk '{print $1}'; }
# The command's package: Wine and libvips, and nothing of GIMP's.
for need in wine64 wine "$libvips" libstdc++6; do
    names "${debs[0]}" Depends | grep -qxF "$need" || fail "matteforger's Depends lacks $need: $(dpkg-deb -f "${debs[0]}" Depends)"
done
! names "${debs[0]}" Depends | grep -q gimp || fail "matteforger depends on GIMP: $(dpkg-deb -f "${debs[0]}" Depends)"
[ "$(dpkg-deb -f "${debs[0]}" Recommends)" = wine32 ] || fail "Recommends: $(dpkg-deb -f "${debs[0]}" Recommends)"
if [ ${#debs[@]} -gt 1 ]; then
    # The GIMP plug-in's: this very command package, and GIMP's library.
    fields "${debs[1]}" Depends | grep -qxF "matteforger (= $version)" ||
        fail "gimp-plugin-matteforger does not depend on matteforger (= $version): $(dpkg-deb -f "${debs[1]}" Depends)"
    names "${debs[1]}" Depends | grep -q '^libgimp' || fail "gimp-plugin-matteforger's Depends lacks libgimp: $(dpkg-deb -f "${debs[1]}" Depends)"
    dpkg-deb -c "${debs[1]}" | grep -q '/usr/bin/' && fail "gimp-plugin-matteforger holds a program in /usr/bin"
    dpkg-deb -c "${debs[0]}" | grep -qE '/usr/lib/([a-z0-9_]+-linux-gnu/)?gimp/' && fail "matteforger holds GIMP's plug-in"
fi
# Not one tag, the pedantic and informational ones included.
for deb in "${debs[@]}"; do
    tags=$(lintian --pedantic --info --display-experimental --fail-on none "$deb" 2>/dev/null || true)
    [ -z "$tags" ] || { echo "$tags"; fail "lintian on $(basename "$deb")"; }
done

: >"$work/files"
for deb in "${debs[@]}"; do dpkg-deb -c "$deb" | awk '{print $NF}' | sed 's|^\./|/|' >>"$work/files"; done
# The command alone first: it needs no GIMP package to install.
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${debs[0]}" >"$work/apt.log" 2>&1 || { cat "$work/apt.log"; fail "apt-get install matteforger"; }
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
[ "$point" = "16 32 48 " ] || fail "corner of the mask is '$point', want the foreground, opaque and so without transparency (transparent corner)"
[ ! -e "$mine/home/.wine" ] || fail "~/.wine made"
size=$(du -sm "$mine/home/.cache/matteforger/wine" | cut -f1)
as_user man -P cat matteforger >"$work/man.txt" 2>"$work/man.err" || { cat "$work/man.err"; fail "man matteforger"; }
grep -q "^NAME" "$work/man.txt" && grep -q "MATTEFORGER_IDLE_SECONDS" "$work/man.txt" ||
    { head -20 "$work/man.txt"; fail "the manual is not the command's"; }
as_user matteforger --version | grep -q "^matteforger $upstream" || fail "--version does not say $upstream"
said="matteforger (converted as $user, own Wine prefix: $size MiB, manual read)"

if [ ${#debs[@]} -gt 1 ]; then
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${debs[1]}" >"$work/apt.log" 2>&1 || { cat "$work/apt.log"; fail "apt-get install gimp-plugin-matteforger"; }
    plugin=$(dpkg -L gimp-plugin-matteforger | grep '/plug-ins/matteforger/matteforger$') || fail "no GIMP plug-in installed"
    [ -x "$plugin" ] || fail "$plugin is not a program"
    # Where this release's GIMP reads plug-ins (GIMP 3 on Debian 13: its
    # multiarch folder), in a folder of its own name.
    # The filter from the user's GIMP, headless, with GIMP's default colours:
    # the plug-in finds the package's workers from where it stands.
    case $(. /etc/os-release && echo "$VERSION_CODENAME") in
        bookworm)
            gimptool=gimptool-2.0
            gimp=(gimp-console-2.10 -i -b '(let* ((image (car (gimp-file-load RUN-NONINTERACTIVE "in.png" "in.png")))
                       (layer (car (gimp-image-get-active-drawable image))))
                  (plug-in-matteforger RUN-NONINTERACTIVE image layer)
                  (gimp-file-save RUN-NONINTERACTIVE image layer "gimp.png" "gimp.png"))' -b '(gimp-quit 0)') ;;
        *)
            gimptool=gimptool-3.0
            gimp=(gimp-console-3.0 -i --batch-interpreter plug-in-script-fu-eval -b '(let* ((image (car (gimp-file-load RUN-NONINTERACTIVE "in.png")))
                       (layer (vector-ref (car (gimp-image-get-layers image)) 0)))
                  (plug-in-matteforger #:run-mode RUN-NONINTERACTIVE #:image image #:drawables (vector layer))
                  (gimp-file-save RUN-NONINTERACTIVE image "gimp.png" -1))' --quit) ;;
    esac
    gimpdir=$("$gimptool" --gimpplugindir) || fail "$gimptool --gimpplugindir"
    [ "$plugin" = "$gimpdir/plug-ins/matteforger/matteforger" ] || fail "$plugin is not in GIMP's plug-in folder $gimpdir/plug-ins"
    ldd "$plugin" | grep -q 'not found' && { ldd "$plugin"; fail "$plugin misses a library"; }
    as_user timeout 300 "${gimp[@]}" >"$work/gimp.log" 2>&1 || { cat "$work/gimp.log"; fail "${gimp[0]} with the filter"; }
    point=$(vips getpoint "$mine/pictures/gimp.png" 0 0 2>&1) || { cat "$work/gimp.log"; fail "no picture from GIMP: $point"; }
    case $point in "0 0 0 "*) ;; *) cat "$work/gimp.log"; fail "GIMP's corner is '$point', want the default foreground, black" ;; esac
    said+=", gimp-plugin-matteforger (plug-in $plugin, run by ${gimp[0]})"
fi

purge "${packages[@]}" >"$work/apt.log" 2>&1 || { cat "$work/apt.log"; fail "apt-get purge"; }
grep -q "rm -rf ~/.cache/matteforger" "$work/apt.log" || { cat "$work/apt.log"; fail "the purge did not say how to remove the cache"; }
installed=0
for p in "${packages[@]}"; do
    dpkg-query -W "$p" >/dev/null 2>&1 && fail "dpkg still knows $p"
done
left=""
while read -r f; do
    # A folder that another installed package also holds stays, as it should.
    case $f in */) dpkg-query -S "${f%/}" >/dev/null 2>&1 && continue ;; esac
    [ -e "$f" ] && left="$left $f"
done <"$work/files"
[ -z "$left" ] || fail "left after the purge:$left"
echo "PASS: $(tr '\n' ' ' <<<"$want")(Debian $release) installed: $said; purged clean"
