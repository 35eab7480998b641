#!/usr/bin/env bash
# matteforger's --about and --dialog on a display (run under tools/display-run
# --native): the About box appears and the command waits until a click
# closes it; a batch with --dialog shows the stand-in's dialog once, over
# its first picture, and every picture gets what the dialog chose, which
# --save-settings keeps for a later run without a display. A missing tool
# is a failure. Usage: dialog-test.sh MATTEFORGER STAND-IN WORK-FOLDER
set -euo pipefail
command=$1 standin=$2 work=$3
for tool in xdotool xwininfo vips timeout; do
    command -v "$tool" >/dev/null || { echo "dialog-test: $tool is not installed" >&2; exit 1; }
done
rm -rf "$work"
mkdir -p "$work/out" "$work/again"
for i in 0 1 2; do vips black "$work/in$i.png" 16 8 --bands 4; done

# The worker's windows bigger than Wine's 1 x 1 helpers, one per line.
boxes() { xwininfo -root -tree 2>/dev/null | grep -E '"mfworker.exe"' | grep -vE ' 1x1\+' || true; }

# Waits for a box of the worker's while `pid` runs; closes it with clicks at
# (its left + $2, its bottom - $3), then Return, until it has gone. 0 when
# it closed, 1 when none came, 2 when it would not close.
close_box() {
    local pid=$1 dx=$2 dy=$3 geometry=
    for _ in $(seq 600); do
        geometry=$(boxes | grep -oE '[0-9]+x[0-9]+\+-?[0-9]+\+-?[0-9]+' | head -1)
        [ -n "$geometry" ] && break
        kill -0 "$pid" 2>/dev/null || return 1
        sleep 0.1
    done
    [ -n "$geometry" ] || return 1
    sleep 1
    kill -0 "$pid" 2>/dev/null || { echo "dialog-test: the command ended while its box was open" >&2; return 1; }
    IFS='x+' read -r width height x y <<<"$geometry"
    [ "$dx" = half ] && dx=$((width / 2))
    for _ in $(seq 30); do
        xdotool mousemove $((x + dx)) $((y + height - dy)) click 1
        sleep 0.5
        [ -z "$(boxes)" ] && return 0
        xdotool key Return
        sleep 0.5
        [ -z "$(boxes)" ] && return 0
    done
    return 2
}

# Runs "$@" in the background and closes its box (close_box's $dx $dy from
# BOX_DX, BOX_DY); waits for it to end well. Clicks that a busy machine
# loses before Wine sees them (now and then) are tried again with a new run,
# twice at most. $1 names the try for messages; its log is $work/$1.log.
with_box() {
    local name=$1 rc=0
    shift
    for attempt in 1 2 3; do
        rm -f "$work/dialogs"
        "$@" >"$work/$name.log" 2>&1 &
        local pid=$!
        close_box $pid "$BOX_DX" "$BOX_DY" && rc=0 || rc=$?
        if [ $rc = 0 ]; then
            if timeout 120 tail --pid=$pid -f /dev/null && wait $pid; then return 0; fi
            echo "dialog-test: $name failed after its box closed" >&2
            cat "$work/$name.log" >&2
            return 1
        fi
        kill $pid 2>/dev/null || true
        wait $pid 2>/dev/null || true
        if [ $rc = 1 ]; then
            echo "dialog-test: $name: no box appeared" >&2
            cat "$work/$name.log" >&2
            return 1
        fi
        echo "dialog-test: $name, try $attempt: the clicks did not reach the box" >&2
    done
    return 1
}

# The About box of the default plug-in: a click clear of its texts closes it.
BOX_DX=12 BOX_DY=12 with_box about "$command" --about || exit 1
echo "About box shown and closed"

# The stand-in's dialog (a message box: its button sits at the bottom, in the middle).
export MF_TEST_FILTER=levels,dialog MF_TEST_FILTER_COUNT=$work/dialogs
BOX_DX=half BOX_DY=20 with_box dialog \
    "$command" --plugin "$standin" --dialog --save-settings "$work/chosen.mfs" -j2 -d "$work/out" -- "$work"/in0.png \
    "$work"/in1.png "$work"/in2.png || exit 1
unset MF_TEST_FILTER MF_TEST_FILTER_COUNT
shown=$(wc -l <"$work/dialogs")
if [ "$shown" != 1 ]; then
    echo "dialog-test: the dialog was shown $shown times for a batch of three" >&2
    exit 1
fi
# The dialog's choice, level 200, in every picture; the transparency as it was.
check() {
    for i in 0 1 2; do
        got=$(vips getpoint "$1/in$i.png" 3 3)
        if [ "$got" != "200 200 200 0 " ] && [ "$got" != "200 200 200 0" ]; then
            echo "dialog-test: $1/in$i.png has '$got', not the dialog's level 200" >&2
            exit 1
        fi
    done
}
check "$work/out"
# A later run without a display plays the saved choice back.
env -u DISPLAY MF_TEST_FILTER=levels MF_TEST_FILTER_COUNT=$work/dialogs \
    "$command" --plugin "$standin" --settings "$work/chosen.mfs" -d "$work/again" -- "$work"/in*.png
check "$work/again"
[ "$(wc -l <"$work/dialogs")" = 1 ] || { echo "dialog-test: a dialog in the run without one" >&2; exit 1; }
echo "dialog shown once for the batch; its choice in every picture, and played back from the saved settings"
