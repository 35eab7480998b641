#!/usr/bin/env bash
# A container's /dev/shm: Docker gives 64 MiB. A 4096 x 4096 RGBA picture
# needs 64 MiB and a page of shared memory, so it fits only because the
# shared file is memory of its own; forced into that folder it is refused
# with exit code 9, and so is a run whose shared folder has no room even
# for the shared file's first page when the worker starts. Runs in a private mount namespace with its own small
# tmpfs on /dev/shm, and a copy of the build's prefix, so its Wine server
# is one that sees that tmpfs too.
set -euo pipefail
exe=$1 work=$2 prefix=$3
[ "$(id -u)" = 0 ] || { echo "FAIL: needs root for a private mount namespace (unshare -m)"; exit 1; }
for tool in unshare vips wineserver; do
    command -v "$tool" >/dev/null || { echo "FAIL: $tool is not installed"; exit 1; }
done
rm -rf "$work"
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT
cp -a "$prefix" "$work/prefix"
# Transparency from 0 to 255 across the picture, colour black.
vips grey "$work/g.v" 4096 4096
vips linear "$work/g.v" "$work/a.v" 255 0 --uchar
vips black "$work/rgb.v" 4096 4096 --bands 3
vips bandjoin "$work/rgb.v $work/a.v" "$work/in.png"

cat >"$work/inside.sh" <<'INSIDE'
set -u
mount -t tmpfs -o size=64m tmpfs /dev/shm
"$1" -q "$2/in.png" -o "$2/mask.png" 2>"$2/err-memory"
echo $? >"$2/rc-memory"
MATTEFORGER_SHM_DIR=/dev/shm "$1" -q "$2/in.png" -o "$2/folder.png" 2>"$2/err-folder"
echo $? >"$2/rc-folder"
mkdir "$2/full"
mount -t tmpfs -o size=4k tmpfs "$2/full"
head -c 4096 /dev/zero >"$2/full/filler"
MATTEFORGER_SHM_DIR="$2/full" "$1" -q "$2/in.png" -o "$2/full.png" 2>"$2/err-full"
echo $? >"$2/rc-full"
umount "$2/full"
ls -A /dev/shm >"$2/left"
wineserver -k 2>/dev/null || true
INSIDE
env -u MATTEFORGER_SHM_DIR WINEPREFIX="$work/prefix" MATTEFORGER_IDLE_SECONDS=0 \
    unshare -m bash "$work/inside.sh" "$exe" "$work"

fail=0
rc=$(cat "$work/rc-memory")
[ "$rc" = 0 ] || { echo "FAIL: in memory of its own: exit $rc"; cat "$work/err-memory"; fail=1; }
if [ "$rc" = 0 ]; then
    # Black on white from black: each mask sample is the picture's transparency.
    vips extract_band "$work/mask.png" "$work/r.v" 0
    vips subtract "$work/r.v" "$work/a.v" "$work/d.v"
    vips abs "$work/d.v" "$work/e.v"
    worst=$(vips max "$work/e.v")
    [ "$(printf '%.0f' "$worst")" = 0 ] || { echo "FAIL: the mask is off by up to $worst"; fail=1; }
fi
rc=$(cat "$work/rc-folder")
[ "$rc" = 9 ] || { echo "FAIL: forced into the 64 MiB folder: exit $rc, want 9"; cat "$work/err-folder"; fail=1; }
grep -q "/dev/shm" "$work/err-folder" || { echo "FAIL: the refusal does not name the folder:"; cat "$work/err-folder"; fail=1; }
rc=$(cat "$work/rc-full")
[ "$rc" = 9 ] || { echo "FAIL: no room for the first page at the worker's start: exit $rc, want 9"; cat "$work/err-full"; fail=1; }
[ ! -s "$work/left" ] || { echo "FAIL: left in /dev/shm:"; cat "$work/left"; fail=1; }
[ $fail = 0 ] && echo "PASS: 4096 x 4096 RGBA through a 64 MiB /dev/shm; forced into it, exit 9: $(cat "$work/err-folder"); a full folder at the start, exit 9: $(cat "$work/err-full")"
exit $fail
