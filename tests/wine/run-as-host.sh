#!/usr/bin/env bash
# Runs the host-kind test program under a host application's file name.
#   run-as-host.sh WINE_RUN PROGRAM NAME KIND [PATH_LENGTH]
# Copies PROGRAM into a fresh temporary folder as NAME, runs it under Wine
# expecting KIND (photoshop, aftereffects, premiere, fireworks, other), and
# removes the folder. With PATH_LENGTH the folder is padded so that the
# copy's full Windows path has exactly that many characters.
set -euo pipefail
[ $# -ge 4 ] || { sed -n '2,7p' "$0" >&2; exit 2; }
wine_run=$1 program=$2 name=$3 kind=$4 length=${5:-}

for tool in "$wine_run" "$program"; do
    [ -e "$tool" ] || { echo "missing: $tool" >&2; exit 1; }
done
command -v wine >/dev/null || { echo "missing: wine" >&2; exit 1; }

base=$(mktemp -d "${TMPDIR:-/tmp}/mf-host.XXXXXX")
trap 'rm -rf "$base"' EXIT
dir=$base
if [ -n "$length" ]; then
    # Wine shows the Unix root as drive Z:, so the Windows path is "Z:" plus
    # the Unix path with its slashes turned round.
    pad=$((length - 2 - ${#base} - 1 - 1 - ${#name}))
    [ "$pad" -ge 1 ] && [ "$pad" -le 250 ] || { echo "cannot make a path of $length characters here" >&2; exit 1; }
    dir=$base/$(printf '%*s' "$pad" '' | tr ' ' d)
    mkdir "$dir"
fi
cp "$program" "$dir/$name"

# The exact case must survive on disk, or the near misses prove nothing.
[ "$(cd "$dir" && ls)" = "$name" ] || { echo "copy is not named $name" >&2; exit 1; }

status=0
MF_EXPECT_KIND=$kind MF_EXPECT_NAME=$name MF_EXPECT_PATH_LENGTH=$length \
    "$wine_run" "$dir/$name" </dev/null || status=$?
exit "$status"
