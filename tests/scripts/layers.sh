#!/bin/bash
# The game's folders are layers, and every #include points down them: the
# ground services (shell/base), then the race (sim), then what shows and
# plays it (render, sound), then the player's files (config), then the
# secure link between two players (net/link: no game code, only net
# reaches it), then the features (menu, record, net, and every feature
# folder added later), then what the boards share (board: a run verified
# with the game's own race, its laps and its recording), the board service
# (board/server, a program of its own) and the game's board client
# (board/client), and the program on top (shell), with the benchmarks and
# the developer tools above it. ravolta-server (server) and the link's
# own tools are programs beside them: they may reach only the folders named
# for them below. An include that points back up, or sideways between two
# features, fails here; so does a folder that has no layer yet.
#
# Within the layers, no two units (a file's .h and .cpp together) may need
# each other, however far round: each unit owns one thing, and a loop of
# them would tie those things into one that no file owns. Every loop is
# named, its units in order, and fails.
#
# An include is found as the compiler finds it: beside the including file
# first (a same-folder or "../" include), then from the top of the tree.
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
# Above the program: the benchmarks' race under way (bench), which sets up
# races as the program does, the developer tools that run the program
# headless or a race without it (tools: the scripted runner, the network
# tool, the watchers and their stand-in player, the computer driver's
# trials), and the web build's entry with its
# stand-ins (web), which runs the program in a page as shell/main.cpp does
# on the desktop, and that race for the page's benchmark.
layer[bench]=10
layer[tools]=10 layer[tools/replay]=10 layer[tools/net_peer]=10 layer[tools/watch_peer]=10
layer[tools/link_peer]=10 layer[tools/link_load]=10
layer[tools/board_peer]=10 layer[tools/board_bench]=10
[ -d web ] && layer[web]=11
# Folders that may reach only these, whatever their layer allows.
declare -A only=(
    [server]="net/link"
    [board/server]="board record trial sim shell/base"
    [tools/link_peer]="net/link"
    [tools/link_load]="net/link"
)

# The included file as the compiler finds it, from the top of the tree
# ("" for one that is not in the tree: a system header of the same shape).
resolve() {
    local from=$1 name=$2 path
    for path in "$from/$name" "$name"; do
        [ -f "$path" ] || continue
        case $path in
        *./*) realpath -m --relative-to=. "$path" ;;
        *) echo "$path" ;;
        esac
        return
    done
    echo ""
}

failures=0
edges=0
units=$(mktemp)
trap 'rm -f "$units"' EXIT
while IFS= read -r file; do
    from=$(dirname "$file")
    if [ -z "${layer[$from]+set}" ]; then
        echo "FAIL: $file: folder $from has no layer in tests/scripts/layers.sh"
        failures=$((failures + 1))
        continue
    fi
    echo "${file%.*}" >>"$units"
    while IFS= read -r name; do
        included=$(resolve "$from" "$name")
        [ -n "$included" ] || continue
        [ "${included%.*}" = "${file%.*}" ] || echo "${file%.*} ${included%.*}" >>"$units"
        to=$(dirname "$included")
        [ "$to" = "$from" ] && continue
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
    done < <(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$file")
done < <(find shell sim render sound config menu record net server export trial theatre board web tools bench \
              -name '*.cpp' -o -name '*.h' 2>/dev/null | sort)

# The loops among the units: the strongly connected components of the graph
# of "needs" (Tarjan's), each of more than one unit, printed as one line.
loops=$(awk '
    NF == 1 { if (!($1 in seen)) { seen[$1] = 1; order[++n] = $1 } }
    NF == 2 {
        for (i = 1; i <= 2; ++i) if (!($i in seen)) { seen[$i] = 1; order[++n] = $i }
        if (!(($1, $2) in edge)) { edge[$1, $2] = 1; out[$1] = out[$1] " " $2 }
    }
    function visit(v,    k, m, w, list, line) {
        index_[v] = low[v] = ++counter
        stack[++top] = v; onStack[v] = 1
        m = split(out[v], list, " ")
        for (k = 1; k <= m; ++k) {
            w = list[k]
            if (!(w in index_)) { visit(w); if (low[w] < low[v]) low[v] = low[w] }
            else if (onStack[w] && index_[w] < low[v]) low[v] = index_[w]
        }
        if (low[v] == index_[v]) {
            line = ""; k = 0
            do { w = stack[top--]; onStack[w] = 0; line = k ? w " " line : w; ++k } while (w != v)
            if (k > 1) print k " units: " line
        }
    }
    END { for (i = 1; i <= n; ++i) if (!(order[i] in index_)) visit(order[i]) }
' "$units")
unitCount=$(awk 'NF == 1' "$units" | sort -u | wc -l)
if [ -n "$loops" ]; then
    while IFS= read -r loop; do
        echo "FAIL: a loop of $loop"
        failures=$((failures + 1))
    done <<<"$loops"
fi

if [ "$failures" -gt 0 ]; then
    echo "layers: $failures include(s) or loop(s) against the layers"
    exit 1
fi
echo "layers: $edges includes between folders, all pointing down; $unitCount units, no loop among them"
