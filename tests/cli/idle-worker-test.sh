#!/usr/bin/env bash
# Repeated calls: a call takes the worker the one before it left idle, and
# after MATTEFORGER_IDLE_SECONDS nothing of theirs is left: no worker, no
# park, no shared file. With 0, nothing stays at all.
set -euo pipefail
exe=$1 work=$2 sample=$3
rm -rf "$work"
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT
# A tag of this run's own in the environment: its workers and park are the
# processes that carry it, and no other call shares them.
tag=idle-test-$$-$RANDOM
ours() {
    local p
    for p in $(pgrep -f 'mfworker|matteforger|wineserver' || true); do
        grep -qxzF "MF_IDLE_TEST=$tag" "/proc/$p/environ" 2>/dev/null && echo "$p $(tr '\0' ' ' <"/proc/$p/cmdline" 2>/dev/null)"
    done || true
}
workers() { { grep 'mfworker' || true; } | cut -d' ' -f1 | sort; }
run() {
    MF_IDLE_TEST=$tag MATTEFORGER_IDLE_SECONDS=$1 "$exe" -q "$sample" -o "$work/$2.png" ||
        { echo "FAIL: the $2 call exited $?"; exit 1; }
}
fail=0

run 5 first
seen=$(ours)
first=$(workers <<<"$seen")
[ "$(echo "$first" | grep -c .)" = 1 ] || { echo "FAIL: after the first call, workers: '$first' (want one)"; echo "$seen"; fail=1; }
shared=$({ grep -o 'matteforger-worker-[A-Za-z0-9]*' || true; } <<<"$seen" | head -1)
# The park shows in ps by its name alone, not the user's command line.
park=$(for p in $(pgrep -x matteforger-idl || true); do
    grep -qxzF "MF_IDLE_TEST=$tag" "/proc/$p/environ" 2>/dev/null && echo "$p"; done || true)
park=${park%%$'\n'*}
if [ -z "$park" ]; then
    echo "FAIL: no process named matteforger-idle holds the idle worker"; echo "$seen"; fail=1
else
    shown=$(tr -s '\0' ' ' <"/proc/$park/cmdline" | sed 's/ *$//')
    [ "$shown" = matteforger-idle ] || { echo "FAIL: ps shows the park as '$shown'"; fail=1; }
fi
run 5 second
second=$(ours | workers)
[ "$second" = "$first" ] || { echo "FAIL: the second call did not reuse worker $first (now: '$second')"; fail=1; }
cmp -s "$work/first.png" "$work/second.png" || { echo "FAIL: the reused worker wrote other bytes"; fail=1; }
# Stated time 5 s after the last call, then the worker's own exit and Wine's.
for _ in $(seq 1 60); do [ -z "$(ours)" ] && break; sleep 0.25; done
# Wine's server is the prefix's, not the call's: other tests' Wine programs
# in the same prefix may still be using it.
others() {
    local p
    for p in $(pgrep -f '\.exe' || true); do
        grep -qxzF "MF_IDLE_TEST=$tag" "/proc/$p/environ" 2>/dev/null || echo "$p"
    done || true
}
left=$(ours)
server=$({ grep wineserver || true; } <<<"$left")
left=$({ grep -v wineserver || true; } <<<"$left")
[ -z "$left" ] || { echo "FAIL: still there 15 s after the last call:"; echo "$left"; fail=1; }
[ -z "$server" ] || [ -n "$(others)" ] || { echo "FAIL: Wine's server is still there with nothing to serve:"; echo "$server"; fail=1; }
# Its shared file is our descriptor in /proc where there is one; a folder
# it was named in must be gone.
[ -z "$shared" ] || [ ! -e "/dev/shm/$shared" ] || { echo "FAIL: the worker's folder /dev/shm/$shared is left"; fail=1; }

# A batch of one worker per picture keeps at most two of them idle.
mkdir -p "$work/batch"
for i in 1 2 3 4 5 6; do cp "$sample" "$work/batch-in-$i.png"; done
MF_IDLE_TEST=$tag MATTEFORGER_IDLE_SECONDS=5 "$exe" -q -j6 --out-dir "$work/batch" -- "$work"/batch-in-*.png ||
    { echo "FAIL: the batch exited $?"; fail=1; }
sleep 0.5
kept=$(ours | workers | grep -c . || true)
[ "$kept" -le 2 ] || { echo "FAIL: the batch left $kept idle workers, want at most 2"; ours; fail=1; }
for _ in $(seq 1 60); do [ -z "$(ours | grep -v wineserver)" ] && break; sleep 0.25; done

run 0 third
# Only the worker's own exit and, if it started one, Wine's server.
for _ in $(seq 1 20); do [ -z "$(ours)" ] && break; sleep 0.25; done
left=$(ours)
[ -z "$left" ] || { echo "FAIL: MATTEFORGER_IDLE_SECONDS=0 left:"; echo "$left"; fail=1; }
[ $fail = 0 ] && echo "PASS: the second call reused the first call's worker, the park named matteforger-idle alone, a batch kept at most two; nothing left after the idle time"
exit $fail
