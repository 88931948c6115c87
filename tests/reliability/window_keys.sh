# Shell helpers for driving real game windows with xdotool, sourced by the
# window tests: a game's window found by its process, keys typed into it,
# and waiting for a line to appear in a file.

window_of() {  # pid: its window, once it has one
    for _ in $(seq 200); do
        local w
        w=$(xdotool search --pid "$1" 2>/dev/null | head -1)
        [ -n "$w" ] && { echo "$w"; return 0; }
        sleep 0.1
    done
    return 1
}
keys_to() {  # window keys...
    local w=$1
    shift
    xdotool windowfocus "$w" 2>/dev/null
    for k in "$@"; do
        xdotool key --window "$w" "$k"
        sleep 0.08
    done
}
said() {  # file text seconds: whether the text appears in the file in time
    for _ in $(seq $(($3 * 10))); do
        grep -q "$2" "$1" && return 0
        sleep 0.1
    done
    return 1
}
