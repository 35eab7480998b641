#!/usr/bin/env bash
# GIMP's three run modes with a display (run under tools/display-run
# --native), through the stand-in filter that keeps a level as its settings
# and shows a dialog when the host lets it (MF_TEST_FILTER=levels,dialog).
# One GIMP session, four calls on fresh pictures:
#   non-interactive, nothing kept yet   the filter's default level (100), no dialog
#   interactive                         the dialog, closed by a click: level 200
#   non-interactive                     200 replayed, no dialog
#   with last values                    200 replayed, no dialog
# The dialogs are counted by the stand-in (MF_TEST_FILTER_COUNT): exactly
# one. A missing tool is a failure. API is the GIMP the plug-in was built
# for, 2 (2.10) or 3.
# Usage: runmodes-test.sh API PLUGIN-DIR STAND-IN WORK-FOLDER
set -euo pipefail
api=$1 plugins=$2 standin=$3 work=$4
procedure=plug-in-matteforger-8bf-testfilter
# The work folder holds the filter when no one else may write it (a clone
# under /tmp is not such), else the home folder does.
source "$(dirname "$0")/trusted-folder.sh"
filters=$work/filters
trusted "$work" || filters=$HOME/.cache/mf-runmodes-test-$$/filters
case $api in
    2) console=gimp-console-2.10 profile=GIMP2_DIRECTORY batch=(-b) quit=(-b '(gimp-quit 0)')
       call() { echo "($procedure $1 image (car (gimp-image-get-active-drawable image)))"; }
       new_layer='(gimp-layer-new image 8 4 RGBA-IMAGE "paper" 100 LAYER-MODE-NORMAL)'
       pixel='(vector-ref (cadr (gimp-drawable-get-pixel (car (gimp-image-get-active-drawable image)) 2 2)) 0)' ;;
    3) console=gimp-console-3.0 profile=GIMP3_DIRECTORY batch=(--batch-interpreter plug-in-script-fu-eval -b) quit=(--quit)
       call() { echo "($procedure #:run-mode $1 #:image image #:drawables (car (gimp-image-get-layers image)))"; }
       new_layer='(gimp-layer-new image "paper" 8 4 RGBA-IMAGE 100 LAYER-MODE-NORMAL)'
       # Script-Fu 3 gives a pixel back as a colour: its 8-bit components, red first.
       pixel='(let ((c (car (gimp-drawable-get-pixel (vector-ref (car (gimp-image-get-layers image)) 0) 2 2))))
                (if (vector? c) (vector-ref c 0) (car c)))' ;;
    *) echo "runmodes-test: GIMP API '$api' is neither 2 nor 3" >&2; exit 1 ;;
esac
for tool in "$console" xdotool xwininfo timeout; do
    command -v "$tool" >/dev/null || { echo "runmodes-test: $tool is not installed" >&2; exit 1; }
done

boxes() { xwininfo -root -tree 2>/dev/null | grep -E '"mfworker.exe"' | grep -vE ' 1x1\+' || true; }

# One try: 0 passed, 1 failed, 2 when the clicks on the dialog did not
# reach it (X input lost on a busy machine): tried again with a new GIMP.
try() {
    rm -rf "$work" "$filters"
    mkdir -p "$work/profile/plug-ins" "$filters"
    chmod 755 "$filters"
    cp "$standin" "$filters/"
    echo "(plug-in-path \"$plugins:\${gimp_plug_in_dir}/plug-ins\")" >"$work/gimprc"
    # Each step writes its name and the level it left in the picture.
    local steps="" mode
    for mode in first:RUN-NONINTERACTIVE dialog:RUN-INTERACTIVE replayed:RUN-NONINTERACTIVE last:RUN-WITH-LAST-VALS; do
        steps+="(let* ((image (car (gimp-image-new 8 4 RGB))) (layer (car $new_layer)))
                  (gimp-image-insert-layer image layer 0 0)
                  (gimp-drawable-fill layer FILL-WHITE)
                  (display \"${mode%%:*} \" out)
                  (display (catch \"failed\" (begin $(call "${mode#*:}") $pixel)) out)
                  (newline out)
                  (gimp-image-delete image))"
    done
    env "$profile=$work/profile" MATTEFORGER_FILTERS="$filters" MF_TEST_FILTER=levels,dialog \
        MF_TEST_FILTER_COUNT="$work/dialogs" MATTEFORGER_IDLE_SECONDS=0 \
        timeout 200 "$console" -i -g "$work/gimprc" --stack-trace-mode=never \
        "${batch[@]}" "(let ((out (open-output-file \"$work/levels.part\"))) $steps (close-output-port out))" \
        "${quit[@]}" >"$work/gimp.log" 2>&1 &
    gimp=$!

    # The dialog, while the interactive call waits: its button sits at the
    # bottom, in the middle; Return as well, until it has gone.
    geometry=
    for _ in $(seq 1200); do
        geometry=$(boxes | grep -oE '[0-9]+x[0-9]+\+-?[0-9]+\+-?[0-9]+' | head -1 || true)
        [ -n "$geometry" ] && break
        kill -0 "$gimp" 2>/dev/null || break
        sleep 0.1
    done
    if [ -z "$geometry" ]; then
        echo "runmodes-test: no dialog appeared" >&2
        kill "$gimp" 2>/dev/null || true
        cat "$work/gimp.log" >&2
        return 1
    fi
    sleep 1
    IFS='x+' read -r width height x y <<<"$geometry"
    closed=no
    for _ in $(seq 30); do
        xdotool mousemove $((x + width / 2)) $((y + height - 20)) click 1
        sleep 0.5
        [ -z "$(boxes)" ] && { closed=yes; break; }
        xdotool key Return
        sleep 0.5
        [ -z "$(boxes)" ] && { closed=yes; break; }
    done
    if [ $closed = no ]; then
        kill "$gimp" 2>/dev/null || true
        wait "$gimp" 2>/dev/null || true
        return 2
    fi
    wait "$gimp" || true
    mv "$work/levels.part" "$work/levels" 2>/dev/null || true
    want=$'first 100\ndialog 200\nreplayed 200\nlast 200'
    if [ "$(cat "$work/levels" 2>/dev/null)" != "$want" ]; then
        echo "runmodes-test: the levels left by the four calls were:" >&2
        cat "$work/levels" >&2 2>/dev/null || echo "(none)" >&2
        echo "wanted:" >&2
        echo "$want" >&2
        cat "$work/gimp.log" >&2
        return 1
    fi
    shown=$(wc -l <"$work/dialogs")
    if [ "$shown" != 1 ]; then
        echo "runmodes-test: the dialog was shown $shown times, not once (interactive only)" >&2
        return 1
    fi
    echo "a first script run took the filter's defaults; the interactive run's dialog chose 200; the script and" \
        "last-values runs replayed it without a dialog"
}

set +e
for attempt in 1 2 3; do
    try
    rc=$?
    [ $rc = 2 ] || break
    echo "runmodes-test: try $attempt: the clicks did not reach the dialog" >&2
done
[ "$filters" = "$work/filters" ] || rm -rf "$(dirname "$filters")"
exit $rc
