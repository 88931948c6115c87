#!/bin/bash
# The layering check (layers.sh) sees every kind of fault it is there for,
# each in a small tree of its own beside a clean one: an include up a layer
# written from the top of the tree, the same written "../" from beside it, a
# loop of units within one folder (written with same-folder includes), a
# benchmark or a tool reaching where it may not, and a folder without a
# layer. Each tree must fail with the line that names its fault; the clean
# one must pass.
# Usage: layers_faults.sh BUILD_DIR SOURCE_DIR
set -u
source=$(cd "${2:?source dir}" && pwd)
check=$source/tests/scripts/layers.sh
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# tree NAME FILE:LINE...: a tree of one-line files (a file's line is its
# include, or nothing after the colon).
tree() {
    local root=$work/$1 entry file line
    shift
    mkdir -p "$root"
    for entry in "$@"; do
        file=${entry%%:*}
        line=${entry#*:}
        mkdir -p "$root/$(dirname "$file")"
        printf '// %s\n%s\n' "$file" "$line" >>"$root/$file"
    done
}

# The clean tree every faulty one starts from: each layer reaching down.
clean=(
    'shell/base/platform.h:'
    'sim/race.h:#include "shell/base/platform.h"'
    'sim/race.cpp:#include "race.h"'
    'render/view.h:#include "../sim/race.h"'
    'render/view.cpp:#include "render/view.h"'
    'shell/game.h:#include "render/view.h"'
    'bench/bench_frame.cpp:#include "shell/game.h"'
    'tools/replay/replay.cpp:#include "shell/game.h"'
    'tools/link_peer/link_peer.cpp:#include "net/link/link.h"'
    'net/link/link.h:'
)

# name, expected line (a fragment of it), the files added to the clean tree
cases=(
    "up from the top|sim/race.cpp includes render/view.h: sim (layer 1) may not reach render|sim/race.cpp:#include \"render/view.h\""
    "up by ../|sim/race.cpp includes render/view.h: sim (layer 1) may not reach render|sim/race.cpp:#include \"../render/view.h\""
    "a loop in one folder|a loop of 3 units: |render/scene.h:#include \"view.h\"|render/sky.cpp:#include \"scene.h\"|render/view.cpp:#include \"sky.h\"|render/sky.h:"
    "a benchmark sideways|tools/replay/replay.cpp includes bench/bench_frame.h|bench/bench_frame.h:|tools/replay/replay.cpp:#include \"bench/bench_frame.h\""
    "a link tool reaching the game|tools/link_peer/link_peer.cpp includes sim/race.h: tools/link_peer may reach only net/link|tools/link_peer/link_peer.cpp:#include \"sim/race.h\""
    "a tool folder with no layer|tools/new_tool/main.cpp: folder tools/new_tool has no layer|tools/new_tool/main.cpp:"
)

tree clean "${clean[@]}"
out=$(bash "$check" "$work" "$work/clean" 2>&1) || fail "the clean tree: $out"

for entry in "${cases[@]}"; do
    IFS='|' read -r -a fields <<<"$entry"
    name=${fields[0]}
    expected=${fields[1]}
    slug=$(echo "$name" | tr -c 'a-z\n' '_')
    tree "$slug" "${clean[@]}" "${fields[@]:2}"
    out=$(bash "$check" "$work" "$work/$slug" 2>&1)
    status=$?
    [ "$status" != 0 ] || fail "$name: passed: $out"
    [[ "$out" == *"FAIL: "*"$expected"* ]] || fail "$name: no line with '$expected' in: $out"
done

[ "$failures" = 0 ] && echo "ok: layers_faults (${#cases[@]} faulty trees, one clean)" || exit 1
