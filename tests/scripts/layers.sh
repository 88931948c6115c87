#!/bin/bash
# The game's folders are layers, and every #include points down them: the
# ground services (shell/base), then the race (sim), then what shows and
# plays it (render, sound), then the player's files (config), then the
# secure link between two players (net/link: no game code, only net
# reaches it), then the features (menu, record, net, and every feature
# folder added later), then what the boards share (board: a run verified
# with the game's own race, its laps and its recording), the board service
# (board/server, a program of its own) and the game's board client
# (board/client), and the program on top (shell). ravolta-server
# (server) is a program of its own beside them: it may reach only the
# folders named for it below. An include that points back up, or sideways
# between two features, fails here; so does a folder that has no layer yet.
# Usage: layers.sh BUILD_DIR SOURCE_DIR
set -u
source=$(cd "${2:?source dir}" && pwd)
cd "$source" || exit 1

# Folder, layer: a folder may include only folders of lower layers.
declare -A layer=(
    [shell/base]=0
    [sim]=1
    [render]=2 [sound]=2
    [config]=3
    [net/link]=4
    [menu]=5 [record]=5 [net]=5
    [server]=5
    [board]=6
    [board/server]=7 [board/client]=7
    [shell]=9
)
# Feature folders beside menu, record and net, when they are there.
for feature in export trial theatre; do
    [ -d "$feature" ] && layer[$feature]=5
done
# Folders that may reach only these, whatever their layer allows.
declare -A only=(
    [server]="net/link"
    [board/server]="board record trial sim shell/base"
)

failures=0
edges=0
# Above the program: the benchmarks' race under way (bench), which sets up
# races as the program does, and the web build's entry with its stand-ins
# (web), which runs the program in a page as shell/main.cpp does on the
# desktop, and that race for the page's benchmark.
layer[bench]=10
[ -d web ] && layer[web]=11
while IFS= read -r file; do
    from=$(dirname "$file")
    if [ -z "${layer[$from]+set}" ]; then
        echo "FAIL: $file: folder $from has no layer in tests/scripts/layers.sh"
        failures=$((failures + 1))
        continue
    fi
    while IFS= read -r included; do
        to=$(dirname "$included")
        [ "$to" = "$from" ] && continue
        [ -f "$included" ] || continue  # a system header of the same shape
        edges=$((edges + 1))
        if [ -z "${layer[$to]+set}" ]; then
            echo "FAIL: $file includes $included: folder $to has no layer"
            failures=$((failures + 1))
        elif [ -n "${only[$from]+set}" ] && ! [[ " ${only[$from]} " == *" $to "* ]]; then
            echo "FAIL: $file includes $included: $from may reach only ${only[$from]}"
            failures=$((failures + 1))
        elif [ "${layer[$to]}" -ge "${layer[$from]}" ]; then
            echo "FAIL: $file includes $included: $from (layer ${layer[$from]}) may not reach $to (layer ${layer[$to]})"
            failures=$((failures + 1))
        fi
    done < <(sed -n 's/^#include "\([^"]*\)".*/\1/p' "$file")
done < <(find shell sim render sound config menu record net server export trial theatre board web \
              -name '*.cpp' -o -name '*.h' 2>/dev/null | sort)

if [ "$failures" -gt 0 ]; then
    echo "layers: $failures include(s) against the layers"
    exit 1
fi
echo "layers: $edges includes between folders, all pointing down"
