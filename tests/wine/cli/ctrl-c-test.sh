#!/usr/bin/env bash
# Presses Ctrl+C during a run: SIGINT, as a terminal sends it, which Wine
# delivers to the program's console control handler. The program waits at
# its third cancel check (MFAPPLY_PAUSE_AT_CHECK) so the press lands mid-run.
# Wants exit code 130, the message, the old output untouched, no stray file.
set -uo pipefail
run=$1 exe=$2 plugin=$3 input=$4 work=$5
rm -rf "$work" "$work.log"
mkdir -p "$work" "$work.log"
printf old >"$work/out.png"

MFAPPLY_PAUSE_AT_CHECK=2 "$run" "$exe" "$plugin" "$input" "$work/out.png" \
    </dev/null >"$work.log/stdout" 2>"$work.log/stderr" &
pid=$!
for _ in $(seq 600); do
    grep -q 'waiting for Ctrl+C' "$work.log/stderr" && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
done
if ! grep -q 'waiting for Ctrl+C at cancel check 2' "$work.log/stderr"; then
    echo "FAIL: the run never reached cancel check 2"; cat "$work.log/stderr"
    kill "$pid" 2>/dev/null; exit 1
fi
kill -INT "$pid"
wait "$pid"; code=$?

fail=0
[ "$code" = 130 ] || { echo "FAIL: exit code $code, want 130"; fail=1; }
grep -q "^mfapply: cancelled; .*out.png was not written$" "$work.log/stderr" ||
    { echo "FAIL: no cancel message"; fail=1; }
[ ! -s "$work.log/stdout" ] || { echo "FAIL: printed on stdout:"; cat "$work.log/stdout"; fail=1; }
[ "$(cat "$work/out.png")" = old ] || { echo "FAIL: the old output was changed"; fail=1; }
[ "$(ls -A "$work")" = out.png ] || { echo "FAIL: files left behind:"; ls -A "$work"; fail=1; }
cat "$work.log/stderr"
[ "$fail" = 0 ] && echo "PASS: cancelled with exit code 130, nothing written"
exit "$fail"
