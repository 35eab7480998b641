#!/usr/bin/env bash
# The progress bar as a user sees it, in a terminal of tmux's: a first run
# (a home of its own, so Wine is set up) shows the set-up as a stage of the
# bar, on the bar's line; a 40-column terminal gets a bar that fits, so
# updates redraw one line instead of scrolling; a resize mid-run is
# followed; the bar's last count is the summary's.
set -euo pipefail
exe=$1 work=$2 sample=$3
command -v tmux >/dev/null || { echo "FAIL: tmux is missing (apt-get install tmux)"; exit 1; }
rm -rf "$work"
mkdir -p "$work/home" "$work/in" "$work/out"
socket=mf-terminal-$$
cleanup() {
    tmux -L "$socket" kill-server 2>/dev/null || true
    WINEPREFIX=$work/home/.cache/matteforger/wine wineserver -k 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
for i in $(seq 1 40); do cp "$sample" "$work/in/p$i.png"; done
fail=0
# One window, 40 columns; the command's own words end with a marker line.
tmux -L "$socket" new-session -d -x 40 -y 20 -s t
for _ in $(seq 1 100); do [ -n "$(tmux -L "$socket" capture-pane -p -t t | tr -d ' \n')" ] && break; sleep 0.1; done
tmux -L "$socket" send-keys -t t "cd '$work' && env -u WINEPREFIX -u XDG_CACHE_HOME HOME='$work/home' \
MATTEFORGER_IDLE_SECONDS=0 '$exe' -j1 --out-dir out -- in/*.png; echo R\$((1))C-\$?" Enter
screen() { tmux -L "$socket" capture-pane -p -t t; }
staged=""
for _ in $(seq 1 600); do
    s=$(screen)
    if grep -q "setting Wine up" <<<"$s"; then staged=$s; break; fi
    grep -q R1C- <<<"$s" && break
    sleep 0.05
done
if [ -z "$staged" ]; then
    echo "FAIL: the first run's set-up never showed"; screen; fail=1
else
    line=$(grep "setting Wine up" <<<"$staged")
    [[ $line == *"/40"* ]] || { echo "FAIL: the set-up is not a stage of the bar: '$line'"; fail=1; }
    [[ $line != *"left"* ]] || { echo "FAIL: a time left during the set-up: '$line'"; fail=1; }
fi
# Mid-run, narrower still: the bar follows.
for _ in $(seq 1 400); do grep -q " [0-9]*/40" <<<"$(screen)" && ! grep -q "setting Wine" <<<"$(screen)" && break; sleep 0.05; done
tmux -L "$socket" resize-window -t t -x 30 -y 20
for _ in $(seq 1 1200); do grep -q R1C- <<<"$(screen)" && break; sleep 0.1; done
s=$(screen)
grep -q R1C-0 <<<"$s" || { echo "FAIL: the run did not end well:"; echo "$s"; fail=1; }
# What is on the screen: the command line (two rows at 40 columns), the
# bar's one line and the end marker; no scrolled copies of the bar.
bars=$(grep -c '/40' <<<"$s" || true)
[ "$bars" = 1 ] || { echo "FAIL: $bars lines of the bar on the screen, want 1:"; echo "$s"; fail=1; }
wide=$(awk 'length > 30' <<<"$(grep '/40' <<<"$s")")
[ -z "$wide" ] || { echo "FAIL: the bar is wider than the 30-column terminal: '$wide'"; fail=1; }
grep -q "40/40" <<<"$s" || { echo "FAIL: the bar's last count is not 40/40:"; echo "$s"; fail=1; }
[ "$(ls "$work/out" | wc -l)" = 40 ] || { echo "FAIL: not 40 outputs"; fail=1; }
[ $fail = 0 ] && echo "PASS: the set-up as a stage of the bar, one line at 40 and 30 columns, the count the summary's"
exit $fail
