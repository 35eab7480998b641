#!/usr/bin/env bash
# The other Debian release's build and tests: Debian 13 (trixie) from a
# Debian 12 (bookworm) machine, or 12 from 13. A minimal chroot of that
# release, from this machine's own mirror, with the project's packages
# installed by ./dev's own set-up, is kept under /var/tmp between runs
# (keyed by release and package list); each run mounts a scratch layer over
# it, copies the source tree in, runs ./dev test there (the Wine and
# display tests, the package test on that release) and throws the layer
# away. Mounts and processes live in namespaces of their own, so they go
# when the run ends, however it ends.
#   chroot-test.sh SOURCE
set -euo pipefail
source=$(cd "$1" && pwd)
started=$SECONDS
fail() { echo "FAIL: $*" >&2; exit 1; }
# Outside CI a machine without the means skips (ctest shows it skipped);
# under CI=true that is a failure.
cannot() {
    [ "${CI:-}" = true ] && fail "$*"
    echo "SKIP: $*" >&2
    exit 77
}
[ "$(id -u)" = 0 ] || cannot "makes a chroot: run as root (CI runs as root)"
for tool in debootstrap unshare setpriv chroot mount ip flock git; do
    command -v "$tool" >/dev/null || cannot "$tool is not installed (./dev setup installs it)"
done

here=$(. /etc/os-release && echo "$VERSION_CODENAME")
case $here in
    bookworm) other=trixie ;;
    trixie) other=bookworm ;;
    *) fail "this machine is '$here', neither bookworm nor trixie" ;;
esac

# This machine's mirror for its own release, and its security mirror.
read -r mirror security < <(/usr/bin/python3 - "$here" <<'EOF'
import glob, sys
release = sys.argv[1]
found = {}
def note(uri, suites):
    for suite in suites:
        if suite == release: found.setdefault("main", uri)
        if suite == release + "-security": found.setdefault("security", uri)
for name in sorted(glob.glob("/etc/apt/sources.list.d/*.sources")):
    for block in open(name).read().split("\n\n"):
        fields = {}
        for line in block.splitlines():
            if line.startswith("#") or ":" not in line or line[0].isspace(): continue
            key, value = line.split(":", 1)
            fields[key.strip().lower()] = value.split()
        if "deb" in fields.get("types", []) and fields.get("enabled", ["yes"]) != ["no"]:
            for uri in fields.get("uris", []): note(uri, fields.get("suites", []))
for name in ["/etc/apt/sources.list"] + sorted(glob.glob("/etc/apt/sources.list.d/*.list")):
    try: lines = open(name).read().splitlines()
    except OSError: continue
    for line in lines:
        words = line.split("#", 1)[0].split()
        if words[:1] != ["deb"]: continue
        words = words[1:]
        if words and words[0].startswith("["):
            while words and not words[0].endswith("]"): words.pop(0)
            words = words[1:]
        if len(words) >= 2: note(words[0], [words[1]])
print(found.get("main", "-"), found.get("security", "-"))
EOF
)
[ "$mirror" != - ] || fail "no mirror for $here in /etc/apt/sources.list.d/*.sources or sources.list"

# The package list as ./dev has it for that release.
work=$(mktemp -d)
printf 'VERSION_CODENAME=%s\n' "$other" >"$work/os-release"
packages=$(MF_OS_RELEASE=$work/os-release "$source/dev" setup --list)
rm -rf "$work"
# The recipe's own version goes into the key: a change to how the base is
# made makes a new one.
recipe=2
key=$other-$(printf '%s\n' "$recipe" "$mirror" "$security" "$packages" | sha256sum | cut -c1-16)

# Only root may write here, and nothing in it is followed through a link.
cache=/var/tmp/matteforger-chroot
mkdir -p -m 700 "$cache"
[ ! -L "$cache" ] && [ "$(stat -c %u:%a "$cache")" = 0:700 ] || fail "$cache is not root's own folder (0700)"
base=$cache/$key

# A run's scratch layer is a folder named with its process id; one whose
# process has gone was killed, and is swept here.
for old in "$cache"/run-*; do
    [ -d "$old" ] || continue
    pid=${old##*/run-}
    pid=${pid%%-*}
    kill -0 "$pid" 2>/dev/null || rm -rf --one-file-system "$old"
done

# Processes inside run in their own process and mount namespaces (enter.sh):
# when the namespace's first process ends, the kernel ends the rest and
# drops the mounts. unshare dies with this script (even by SIGKILL: the
# parent-death signal), and --kill-child takes the namespace with it. A
# word list, not a function: run in the background, a function would put a
# subshell between, and that one outlives this script.
inside=(setpriv --pdeathsig KILL unshare --mount --pid --kill-child --propagation private)
enter=$source/tests/chroot/enter.sh

# The base: made once per key, under an exclusive lock (another run may be
# making the same one); a finished base is only ever read.
exec 8>"$cache/.lock"
flock 8
if [ ! -f "$base/.complete" ]; then
    rm -rf --one-file-system "$base"
    t=$SECONDS
    mkdir -p "$base"
    echo "making the $other chroot in $base from $mirror"
    debootstrap --variant=minbase --include=debian-archive-keyring "$other" "$base/root" "$mirror" \
        >"$base/debootstrap.log" 2>&1 || { tail -30 "$base/debootstrap.log"; fail "debootstrap $other"; }
    rm -f "$base/root/etc/apt/sources.list"
    {
        printf 'Types: deb\nURIs: %s\nSuites: %s %s-updates\nComponents: main\n' "$mirror" "$other" "$other"
        [ "$security" = - ] || printf '\nTypes: deb\nURIs: %s\nSuites: %s-security\nComponents: main\n' "$security" "$other"
    } >"$base/root/etc/apt/sources.list.d/debian.sources"
    cp /etc/resolv.conf "$base/root/etc/resolv.conf"
    # No service starts in a chroot.
    printf '#!/bin/sh\nexit 101\n' >"$base/root/usr/sbin/policy-rc.d"
    chmod 755 "$base/root/usr/sbin/policy-rc.d"
    mkdir -p "$base/root/root/setup"
    cp "$source/dev" "$base/root/root/setup/dev"
    echo "installing the project's packages there (./dev setup)"
    "${inside[@]}" bash "$enter" "$base/root" bash -c 'bash /root/setup/dev setup && apt-get clean' \
        >"$base/setup.log" 2>&1 || { tail -30 "$base/setup.log"; fail "./dev setup in the $other chroot"; }
    rm -rf "$base/root/root/setup"
    touch "$base/.complete"
    echo "chroot made in $((SECONDS - t)) s"
    # Older bases of the same release no run is using go.
    for old in "$cache/$other"-*; do
        [ "$old" = "$base" ] || [ ! -d "$old" ] || {
            exec 7>"$old.use"
            ! flock -n 7 || rm -rf --one-file-system "$old" "$old.use"
            exec 7>&-
        }
    done
else
    echo "using the cached $other chroot $base"
fi
# Held shared for the run: the base is not removed under it.
exec 9>"$base.use"
flock -s 9
flock -u 8
exec 8>&-

run=$(mktemp -d "$cache/run-$$-XXXXXX")
runner=
cleanup() {
    [ -z "$runner" ] || { kill "$runner" 2>/dev/null || true; wait "$runner" 2>/dev/null || true; }
    rm -rf --one-file-system "$run"
}
trap cleanup EXIT
trap 'exit 143' TERM INT

mkdir -p "$run/upper" "$run/work" "$run/merged"
t=$SECONDS
# The tree as it stands, the release's own build and every test of it but
# this one (no recursion) and the check of the lines the last change
# touched (the copy has no history; the checkout outside is checked); no
# network: all it needs is in the base.
"${inside[@]}" --net bash "$enter" --net --overlay "$base/root" "$run" --copy "$source" "$run/merged" \
    nice -n 5 bash -c 'cd /src && cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DMF_CHROOT_TEST=OFF >/dev/null &&
        ./dev test -E "^native\.format\.changedLines$"' &
runner=$!
status=0
wait "$runner" || status=$?
runner=
echo "$other build and tests in the chroot: $((SECONDS - t)) s; whole test $((SECONDS - started)) s"
[ "$status" = 0 ] || fail "./dev test in the $other chroot exited $status"
echo "PASS: $other builds and passes its tests"
