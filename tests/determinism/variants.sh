#!/bin/bash
# By hand: builds ravolta-replay from SOURCE_DIR with other compilers, flags
# and processors, runs every script of tests/replays with each, and prints,
# per variant, the first frame whose line in frames.jsonl differs from the
# default build's (g++, RelWithDebInfo), and whether the sound and the shots
# are the same bytes. Variants whose compiler is not installed are named
# and left out; one that the configure step refuses is shown as refused.
# Needs: clang; g++-i686-linux-gnu with libsodium-dev:i386 libstb-dev:i386;
# g++-aarch64-linux-gnu, qemu-user with libsodium-dev:arm64 libstb-dev:arm64.
# Usage: variants.sh SOURCE_DIR WORK_DIR [VARIANT...]   (JOBS=8 by default)
set -u
source=$(cd "${1:?source dir}" && pwd)
mkdir -p "${2:?work dir}" && work=$(cd "$2" && pwd)
shift 2
jobs=${JOBS:-8}
here=$(cd "$(dirname "$0")" && pwd)
native=$(uname -m)

# name | C compiler | C++ compiler | build type | CMAKE_CXX_FLAGS | toolchain file | runner
table="default|gcc|g++|RelWithDebInfo|||
g++-O0|gcc|g++|Debug|||
clang-O0|clang|clang++|Debug|||
clang-Release|clang|clang++|Release|||
g++-O3-march=native|gcc|g++|Release|-march=native||
clang-O3-march=native|clang|clang++|Release|-march=native||
g++-ffp-contract=fast|gcc|g++|RelWithDebInfo|-ffp-contract=fast||
g++-O3-march=native-ffp-contract=fast|gcc|g++|Release|-march=native -ffp-contract=fast||
clang-O3-march=native-ffp-contract=fast|clang|clang++|Release|-march=native -ffp-contract=fast||
g++-O3-ffast-math|gcc|g++|Release|-ffast-math||
g++-mfpmath=387|gcc|g++|RelWithDebInfo|-mfpmath=387||
i686-g++-sse2|||Release|-msse2 -mfpmath=sse|i686-linux-gnu.cmake|
i686-g++-default|||Release||i686-linux-gnu.cmake|
i686-g++-mfpmath=387|||Release|-mfpmath=387|i686-linux-gnu.cmake|
aarch64-g++-Release|||Release||aarch64-linux-gnu.cmake|qemu-aarch64
aarch64-g++-O0|||Debug||aarch64-linux-gnu.cmake|qemu-aarch64"

wanted() { [ $# = 0 ] && return 0; local v; for v in "${@}"; do [ "$v" = "$name" ] && return 0; done; return 1; }

# build NAME CC CXX TYPE FLAGS TOOLCHAIN: ravolta-replay in $work/NAME/build
build() {
    local dir=$work/$1/build args=(-DCMAKE_BUILD_TYPE="$4" -DRAVOLTA_SDL=OFF)
    [ -n "$5" ] && args+=(-DCMAKE_CXX_FLAGS="$5")
    [ -n "$6" ] && args+=(-DCMAKE_TOOLCHAIN_FILE="$here/$6")
    mkdir -p "$work/$1"
    CC=$2 CXX=$3 cmake -S "$source" -B "$dir" "${args[@]}" >"$work/$1/configure.log" 2>&1 || return 2
    cmake --build "$dir" -j "$jobs" --target ravolta-replay >"$work/$1/build.log" 2>&1 || return 1
}

# run NAME RUNNER: every replay script, side by side, into $work/NAME/out
run() {
    local out=$work/$1/out
    rm -rf "$out" && mkdir -p "$out"
    printf '%s\n' "$source"/tests/replays/*.script | (cd "$source/assets" &&
        xargs -P "$jobs" -n 1 bash -c 'n=$(basename "$2" .script)
            '"$2"' "$0" "$2" "$1/$n" >/dev/null 2>"$1/$n.err" || echo "$n: status $?" >>"$1/failures"' \
            "$work/$1/build/ravolta-replay" "$out")
}

# compare NAME: one cell per script against the default build
compare() {
    local ref=$work/default/out out=$work/$1/out first="" other="" script n line
    [ -f "$out/failures" ] && other="failed: $(tr '\n' ' ' <"$out/failures")"
    for script in "$source"/tests/replays/*.script; do
        n=$(basename "$script" .script)
        if ! cmp -s "$ref/$n/frames.jsonl" "$out/$n/frames.jsonl"; then
            line=$(cmp "$ref/$n/frames.jsonl" "$out/$n/frames.jsonl" 2>&1 | sed -n 's/.* line \([0-9]*\).*/\1/p')
            [ -n "$line" ] && line=$(sed -n "${line}s/^{\"frame\":\([0-9]*\),.*/\1/p" "$ref/$n/frames.jsonl")
            first="$first $n:${line:-length}"
        fi
        for f in "$ref/$n"/*; do
            [ "$(basename "$f")" = frames.jsonl ] && continue
            cmp -s "$f" "$out/$n/$(basename "$f")" || other="$other $n/$(basename "$f")"
        done
    done
    printf '%-42s %s\n' "$1" "frames:${first:- identical in every script}${other:+; other files differ:$other}"
}

echo "variant                                    first differing frame per script (race_pitstop has 4154, race_two_players 3182)"
while IFS='|' read -r name cc cxx type flags toolchain runner; do
    wanted "$@" || [ "$name" = default ] || continue
    if [ -n "$toolchain" ]; then
        triplet=$(sed -n 's/^set(RAVOLTA_TRIPLET \(.*\))/\1/p' "$here/$toolchain")
        command -v "$triplet-g++" >/dev/null || { printf '%-42s %s\n' "$name" "not built: no $triplet-g++"; continue; }
        [ -n "$runner" ] && ! command -v "$runner" >/dev/null && { printf '%-42s %s\n' "$name" "not run: no $runner"; continue; }
    else
        command -v "$cxx" >/dev/null || { printf '%-42s %s\n' "$name" "not built: no $cxx"; continue; }
    fi
    [[ "$toolchain" == i686* && "$native" != x86_64 ]] && { printf '%-42s %s\n' "$name" "not run on $native"; continue; }
    build "$name" "$cc" "$cxx" "$type" "$flags" "$toolchain"
    case $? in
        2) printf '%-42s %s\n' "$name" "refused at configure: $(grep -A3 'CMake Error' "$work/$name/configure.log" | sed -n 2,4p | tr -s ' \n' ' ')"; continue ;;
        1) printf '%-42s %s\n' "$name" "build failed: $work/$name/build.log"; continue ;;
    esac
    run "$name" "${runner:-command}"
    [ "$name" = default ] && { printf '%-42s %s\n' default "(the reference: $(grep -c . "$work/default/out/race_pitstop/frames.jsonl") frames of race_pitstop)"; continue; }
    compare "$name"
done <<<"$table"
