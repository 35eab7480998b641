#!/usr/bin/env bash
# The batch as independent pictures: one run over all of them, and GNU
# parallel running two slices of the list (as it would over ssh with
# --sshlogin), must write the same files byte for byte.
set -euo pipefail
exe=$1 work=$2
rm -rf "$work"
mkdir -p "$work/in" "$work/one" "$work/sliced"
for i in $(seq 1 8); do
    vips black "$work/t.v" $((20 + i)) 12 --bands 4
    vips linear "$work/t.v" "$work/in/p$i.png" "1 1 1 1" "$((i * 9)) $((i * 17)) 40 $((i * 30))" --uchar
done
rm -f "$work/t.v"
"$exe" -q "$work"/in/*.png --out-dir "$work/one" -j 2
# Two slices of four, one matteforger each.
ls "$work"/in/*.png | parallel --will-cite -j 2 -N 4 "$exe" -q {} --out-dir "$work/sliced" -j 2
diff -r "$work/one" "$work/sliced"
n=$(ls "$work/sliced" | wc -l)
[ "$n" = 8 ] || { echo "FAIL: $n outputs, want 8"; exit 1; }
echo "PASS: two slices wrote the same 8 files as one run"
