#!/usr/bin/env bash
# About Matteforger… chosen from GIMP's menu with a display (run under
# tools/display-run --native): the plug-in's own About box appears through
# Wine, GIMP's call waits for it, and a click closes it. A missing tool is
# a failure. API is the GIMP the plug-in was built for, 2 (2.10) or 3.
# With a PROCEDURE, a STAND-IN and a TITLE, another filter's About entry
# instead: the stand-in in a filter folder that gimprc names, its box (a
# window of that title) shown by the filter itself.
# Usage: about-test.sh API PLUGIN-DIR WORK-FOLDER [PROCEDURE STAND-IN TITLE]
set -euo pipefail
api=$1 plugins=$2 work=$3 procedure=${4:-plug-in-matteforger-about} standin=${5:-} title=${6:-}
case $api in
    2) console=gimp-console-2.10 profile=GIMP2_DIRECTORY about="($procedure RUN-INTERACTIVE)"
       batch=(-b) quit=(-b '(gimp-quit 0)') ;;
    3) console=gimp-console-3.0 profile=GIMP3_DIRECTORY about="($procedure #:run-mode RUN-INTERACTIVE)"
       batch=(--batch-interpreter plug-in-script-fu-eval -b) quit=(--quit) ;;
    *) echo "about-test: GIMP API '$api' is neither 2 nor 3" >&2; exit 1 ;;
esac
# The work folder holds the filters when no one else may write it, else
# the home folder does.
source "$(dirname "$0")/trusted-folder.sh"
filters=
if [ -n "$standin" ]; then
    filters=$work/filters
    trusted "$work" || filters=$HOME/.cache/mf-about-test-$$/filters
fi
for tool in "$console" xdotool xwininfo import timeout; do
    command -v "$tool" >/dev/null || { echo "about-test: $tool is not installed" >&2; exit 1; }
done
# One try: 0 when it passed, 1 when it failed, 2 when clicks on the box
# did not reach it (seen now and then on a busy machine, X input lost
# before Wine sees it): that one is tried again, with a new GIMP.
try() {
    rm -rf "$work"
    mkdir -p "$work/profile/plug-ins"
    echo "(plug-in-path \"$plugins:\${gimp_plug_in_dir}/plug-ins\")" >"$work/gimprc"
    if [ -n "$filters" ]; then
        rm -rf "$filters"
        mkdir -p -m 755 "$filters"
        cp "$standin" "$filters/"
        echo "(matteforger-filters \"$filters\")" >>"$work/gimprc"
    fi
    env "$profile=$work/profile" timeout 120 "$console" -i -g "$work/gimprc" --stack-trace-mode=never \
        "${batch[@]}" "(let* ((ok (catch #f (begin $about #t)))
                   (p (open-output-file \"$work/result\")))
              (display (if ok \"ok\" \"failed\") p)
              (close-output-port p))" \
        "${quit[@]}" >"$work/gimp.log" 2>&1 &
    gimp=$!

    # The box: the worker's window that is bigger than Wine's 1 x 1 helpers.
    geometry=
    for _ in $(seq 600); do
        geometry=$(xwininfo -root -tree 2>/dev/null | grep -E '"mfworker.exe"' | grep -vE ' 1x1\+' | grep -oE '[0-9]+x[0-9]+\+-?[0-9]+\+-?[0-9]+' | head -1 || true)
        [ -n "$geometry" ] && break
        kill -0 "$gimp" 2>/dev/null || break
        sleep 0.1
    done
    if [ -z "$geometry" ]; then
        echo "about-test: no About box appeared" >&2
        kill "$gimp" 2>/dev/null || true
        cat "$work/gimp.log" >&2
        return 1
    fi
    sleep 1
    if [ -e "$work/result" ]; then
        echo "about-test: GIMP's call returned while the box was open" >&2
        cat "$work/gimp.log" >&2
        return 1
    fi
    if [ -n "$title" ] && ! xwininfo -root -tree | grep -qF "\"$title\""; then
        echo "about-test: the box is not the filter's: no window \"$title\"" >&2
        xwininfo -root -tree | grep -F mfworker >&2 || true
        kill "$gimp" 2>/dev/null || true
        return 1
    fi
    IFS='x+' read -r WIDTH HEIGHT X Y <<<"$geometry"
    import -window root "$work/about-box.png"
    # A click in the box, clear of its texts, closes ours; Return closes a
    # filter's message box. A click that lands before the box takes input is
    # lost: try again until it has gone.
    closed=no
    gone() { ! xwininfo -root -tree 2>/dev/null | grep -E '"mfworker.exe"' | grep -qvE ' 1x1\+'; }
    for _ in $(seq 30); do
        xdotool mousemove $((X + 12)) $((Y + HEIGHT - 12)) click 1
        sleep 1
        if gone; then closed=yes; break; fi
        if [ -n "$standin" ]; then
            xdotool key Return
            sleep 0.5
            if gone; then closed=yes; break; fi
        fi
    done
    if [ $closed = no ]; then
        echo "about-test: 30 clicks in the box did not close it" >&2
        import -window root "$work/still-open.png"
        kill "$gimp" 2>/dev/null || true
        wait "$gimp" 2>/dev/null || true
        return 2
    fi
    wait "$gimp" || true
    if [ "$(cat "$work/result" 2>/dev/null)" != ok ]; then
        echo "about-test: the About call did not come back well after the click" >&2
        cat "$work/gimp.log" >&2
        return 1
    fi
    echo "About box shown ($WIDTH x $HEIGHT at $X,$Y) and closed; screenshot: $work/about-box.png"
}

set +e
for attempt in 1 2 3; do
    try
    rc=$?
    [ $rc = 2 ] || break
    echo "about-test: try $attempt: the clicks did not reach the box" >&2
done
[ -n "$standin" ] && [ "$filters" != "$work/filters" ] && rm -rf "$(dirname "$filters")"
exit $rc
