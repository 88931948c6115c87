# Sourced by the scripts that run the real game: the game reads and writes
# the player's settings, records and screenshots, so each run gets a home of
# its own under the given folder and never touches the real player's files.
use_player_home() {
    mkdir -p "$1/config" "$1/data" "$1/pictures" || return 1
    export HOME="$1" XDG_CONFIG_HOME="$1/config" XDG_DATA_HOME="$1/data" XDG_PICTURES_DIR="$1/pictures"
}
