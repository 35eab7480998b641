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
    for p in /proc/[0-9]*; do
        { tr '\0' '\n' <"$p/environ" | grep -qx "MF_IDLE_TEST=$tag" && echo "${p#/proc/} $(tr '\0' ' ' <"$p/cmdline")"; } 2>/dev/null
    done || true
}
workers() { ours | grep 'mfworker' | cut -d' ' -f1 | sort; }
run() { MF_IDLE_TEST=$tag MATTEFORGER_IDLE_SECONDS=$1 "$exe" -q "$sample" -o "$work/$2.png"; }
fail=0

run 3 first
first=$(workers)
[ "$(echo "$first" | grep -c .)" = 1 ] || { echo "FAIL: after the first call, workers: '$first' (want one)"; ours; fail=1; }
shared=$(ours | grep mfworker | grep -o 'matteforger-worker-[A-Za-z0-9]*' | head -1)
run 3 second
second=$(workers)
[ "$second" = "$first" ] || { echo "FAIL: the second call did not reuse worker $first (now: '$second')"; fail=1; }
cmp -s "$work/first.png" "$work/second.png" || { echo "FAIL: the reused worker wrote other bytes"; fail=1; }
# Stated time 3 s after the last call, then the worker's own exit and Wine's.
for _ in $(seq 1 40); do [ -z "$(ours)" ] && break; sleep 0.25; done
left=$(ours)
[ -z "$left" ] || { echo "FAIL: still there 10 s after the last call:"; echo "$left"; fail=1; }
[ -n "$shared" ] && [ ! -e "/dev/shm/$shared" ] || { echo "FAIL: the worker's folder /dev/shm/$shared is left"; fail=1; }

run 0 third
# Only the worker's own exit and, if it started one, Wine's server.
for _ in $(seq 1 20); do [ -z "$(ours)" ] && break; sleep 0.25; done
left=$(ours)
[ -z "$left" ] || { echo "FAIL: MATTEFORGER_IDLE_SECONDS=0 left:"; echo "$left"; fail=1; }
[ $fail = 0 ] && echo "PASS: the second call reused the first call's worker; nothing left after the idle time"
exit $fail
