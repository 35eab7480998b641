# Sourced by the GIMP display tests. Filters run only from folders no one
# else may write, up to /: trusted FOLDER says whether FOLDER (or, where it
# does not exist yet, the nearest folder above it) is such.
trusted() {
    local at=$1
    while :; do
        [ -e "$at" ] || { at=$(dirname "$at"); continue; }
        local owner mode
        read -r owner mode < <(stat -Lc '%u %a' "$at")
        { [ "$owner" = 0 ] || [ "$owner" = "$(id -u)" ]; } || return 1
        (( (8#$mode & 8#022) == 0 )) || return 1
        [ "$at" = / ] && return 0
        at=$(dirname "$at")
    done
}
