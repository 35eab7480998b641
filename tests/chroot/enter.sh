#!/usr/bin/env bash
# Runs COMMAND as root in the chroot ROOT, with /proc, /sys, /dev, a fresh
# /dev/shm and /dev/pts of its own. Started through unshare (chroot-test.sh)
# in new mount and process namespaces, so the mounts and every process
# started inside go when this ends, however it ends.
#   enter.sh [--net] [--overlay LOWER LAYER] [--copy SOURCE] ROOT COMMAND...
# --net: a network namespace of its own, loopback only. --overlay: ROOT is
# first mounted as LAYER/upper over LOWER. --copy: the tree SOURCE (what git
# tracks or would, committed or not) is copied to ROOT/src.
set -euo pipefail
net= lower= layer= copy=
while :; do
    case $1 in
        --net) net=1; shift ;;
        --overlay) lower=$2 layer=$3; shift 3 ;;
        --copy) copy=$2; shift 2 ;;
        *) break ;;
    esac
done
root=$1
shift
[ -z "$net" ] || ip link set lo up
if [ -n "$lower" ]; then
    mount -t overlay overlay -o "lowerdir=$lower,upperdir=$layer/upper,workdir=$layer/work" "$root"
fi
if [ -n "$copy" ]; then
    mkdir -p "$root/src"
    (cd "$copy" && git ls-files -coz --exclude-standard | tar --null -T - -cf -) | tar -C "$root/src" -xf -
fi
mount -t proc proc "$root/proc"
mount -t sysfs -o ro sysfs "$root/sys"
mount --bind /dev "$root/dev"
mount -t tmpfs -o mode=1777,nosuid,nodev shm "$root/dev/shm"
mount -t devpts -o newinstance,ptmxmode=0666,mode=620 devpts "$root/dev/pts"
mount --bind "$root/dev/pts/ptmx" "$root/dev/ptmx"
exec chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 CI="${CI:-}" "$@"
