#!/usr/bin/env bash
# A sanitized matteforger on real pictures, as a user runs it:
#   Batch       a few pictures at -j 4, the same bytes as the plain command's
#   Cancel      SIGINT while the batch's pictures are in the plug-in
#   IdleWorker  the kept worker taken by the next call (tests/cli's test)
# Every process of the run, the command's own forks (the park of idle
# workers) too, writes what a sanitizer finds to a file in the work folder:
# one there fails the test, whatever the exit codes said.
set -euo pipefail
verb=$1 exe=$2 build=$3 work=$4
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
plain=$build/bin/matteforger
rm -rf "$work"
mkdir -p "$work/reports"
for v in ASAN_OPTIONS TSAN_OPTIONS UBSAN_OPTIONS LSAN_OPTIONS; do
    export "$v=${!v:+${!v}:}log_path=$work/reports/report"
done
fail=0

pictures() {  # N FOLDER: RGBA pictures of differing sizes and colours
    mkdir -p "$2"
    for i in $(seq 1 "$1"); do
        vips black "$work/t.v" $((150 + 31 * i)) $((90 + 17 * i)) --bands 4
        vips linear "$work/t.v" "$2/p$i.png" "1 1 1 1" "$((i * 9)) $((i * 17)) 40 $((i * 30))" --uchar
    done
    rm -f "$work/t.v"
}

case $verb in
Batch)
    pictures 7 "$work/in"
    mkdir -p "$work/sanitized" "$work/plain"
    cp "$here/../../samples/sprite.png" "$work/in/"
    "$exe" -q "$work"/in/*.png --out-dir "$work/sanitized" -j 4 || { echo "FAIL: the batch exited $?"; fail=1; }
    "$plain" -q "$work"/in/*.png --out-dir "$work/plain" -j 4
    diff -r "$work/plain" "$work/sanitized" || { echo "FAIL: other bytes than the plain command's"; fail=1; }
    n=$(find "$work/sanitized" -name '*.png' | wc -l)
    [ "$n" = 8 ] || { echo "FAIL: $n pictures written, want 8"; fail=1; }
    ;;
Cancel)
    # The stand-in plug-in waits in every picture until the command cancels.
    pictures 4 "$work/in"
    mkdir -p "$work/out" "$work/shm"
    MF_TEST_FILTER="wait:$work/waiting" MATTEFORGER_SHM_DIR=$work/shm \
        "$exe" "$work"/in/*.png --out-dir "$work/out" --plugin "$build/win32/testplugins/testfilter.8bf" -j 4 \
        >"$work/log" 2>&1 &
    pid=$!
    for _ in $(seq 1 600); do [ -e "$work/waiting" ] && break; sleep 0.05; done
    [ -e "$work/waiting" ] || { echo "FAIL: no picture reached the plug-in"; cat "$work/log"; }
    kill -INT $pid
    code=0
    wait $pid || code=$?
    [ $code = 130 ] || { echo "FAIL: exited $code after SIGINT, want 130"; fail=1; }
    grep -q "cancelled: 0 written" "$work/log" || { echo "FAIL: no cancel told"; fail=1; }
    [ -z "$(ls -A "$work/out")" ] || { echo "FAIL: a cancelled batch wrote files"; fail=1; }
    [ -z "$(ls -A "$work/shm")" ] || { echo "FAIL: shared files left"; ls -A "$work/shm"; fail=1; }
    [ $fail = 0 ] || cat "$work/log"
    ;;
IdleWorker)
    bash "$here/../cli/idle-worker-test.sh" "$exe" "$work/idle" "$here/../../samples/sprite.png" || fail=1
    ;;
*)
    echo "command-test.sh: no verb $verb" >&2
    exit 2
    ;;
esac

if [ -n "$(ls -A "$work/reports")" ]; then
    echo "FAIL: sanitizer reports:"
    for f in "$work/reports"/*; do
        echo "== $f"
        cat "$f"
    done
    fail=1
fi
[ $fail = 0 ] && echo "PASS: $verb with no sanitizer report"
exit $fail
