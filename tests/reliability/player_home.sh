# Sourced by the scripts that run the real game: the game reads and writes
# the player's settings, records and screenshots, so each run gets a home of
# its own under the given folder and never touches the real player's files.
# It gets a session runtime folder of its own too, as a desktop login has:
# without one the system's libraries may complain on standard error, where
# the scripts count the game's own lines.
use_player_home() {
    mkdir -p "$1/config" "$1/data" "$1/pictures" "$1/runtime" || return 1
    chmod 700 "$1/runtime"
    export HOME="$1" XDG_CONFIG_HOME="$1/config" XDG_DATA_HOME="$1/data" XDG_PICTURES_DIR="$1/pictures"
    export XDG_RUNTIME_DIR="$1/runtime"
}
