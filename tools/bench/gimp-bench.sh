#!/usr/bin/env bash
# One GIMP call of the filter against GIMP's own load and save of the same
# picture (a SIDE x SIDE RGBA PNG, 8 bits): headless sessions of four kinds,
# each timed whole and run RUNS times (the fastest counts). A first call is
# the session that loads, filters and saves less the one that only loads
# and saves; a second call (the worker the first one kept) is the session
# that filters twice less the one that filters once; load and save is the
# load-and-save session less one that only starts and quits. Each session
# has an environment of its own, so no session takes a worker another kept.
# Usage: gimp-bench.sh BUILD [SIDE] [RUNS]
set -euo pipefail
build=$1 side=${2:-2048} runs=${3:-3}
work=$build/gimp-bench
rm -rf "$work"
mkdir -p "$work/profile/plug-ins"
echo "(plug-in-path \"$build/lib/gimp/2.0/plug-ins:\${gimp_plug_in_dir}/plug-ins\")" >"$work/gimprc"
convert -size "${side}x${side}" -define gradient:angle=45 gradient:"rgba(255,0,0,0)-rgba(0,0,255,1)" \
    PNG32:"$work/in.png"

sessions=0
session() {
    local start end
    sessions=$((sessions + 1))
    start=$(date +%s.%N)
    MF_BENCH_SESSION=$$-$sessions GIMP2_DIRECTORY=$work/profile timeout 600 gimp-console-2.10 -i -g "$work/gimprc" \
        --stack-trace-mode=never -b "$1" -b '(gimp-quit 0)' >"$work/log" 2>&1
    end=$(date +%s.%N)
    echo "$end - $start" | bc
}
load='(car (gimp-file-load RUN-NONINTERACTIVE "'$work/in.png'" "in.png"))'
save='(gimp-file-save RUN-NONINTERACTIVE image (car (gimp-image-get-active-drawable image)) "'$work/out.png'" "out.png")'
filter='(plug-in-matteforger RUN-NONINTERACTIVE image (car (gimp-image-get-active-drawable image)))'
declare -A best
session '(gimp-message "warm-up")' >/dev/null  # the first session registers the plug-ins
for _ in $(seq "$runs"); do
    for kind in empty loadsave filter twice; do
        case $kind in
            empty) script='#t' ;;
            loadsave) script="(let ((image $load)) $save)" ;;
            filter) script="(let ((image $load)) $filter $save)" ;;
            twice) script="(let ((image $load)) $filter $filter $save)" ;;
        esac
        rm -f "$work/out.png"
        t=$(session "$script")
        [ "$kind" = empty ] || [ -s "$work/out.png" ] || { echo "gimp-bench: no output from the $kind session" >&2; cat "$work/log" >&2; exit 1; }
        if [ -z "${best[$kind]:-}" ] || [ "$(echo "$t < ${best[$kind]}" | bc)" = 1 ]; then best[$kind]=$t; fi
    done
done
ls=$(echo "${best[loadsave]} - ${best[empty]}" | bc)
call=$(echo "${best[filter]} - ${best[loadsave]}" | bc)
again=$(echo "${best[twice]} - ${best[filter]}" | bc)
printf '%s x %s RGBA 8-bit PNG, fastest of %s sessions each\n' "$side" "$side" "$runs"
printf '  GIMP start and quit:          %6.2f s\n' "${best[empty]}"
printf '  GIMP load + save (PNG):       %6.2f s\n' "$ls"
printf '  first call of the filter:     %6.2f s  (%.2f x load + save)\n' "$call" "$(echo "$call / $ls" | bc -l)"
printf '  second call (kept worker):    %6.2f s  (%.2f x load + save)\n' "$again" "$(echo "$again / $ls" | bc -l)"
