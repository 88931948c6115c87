#!/bin/bash
# The same races on another processor: ravolta-replay cross-built for 64-bit
# Arm (Debian's g++-aarch64-linux-gnu, Release, so another optimisation level
# too) and run under qemu-user writes, for every script of tests/replays (the
# two whole races among them, 4154 and 3182 frames), the same files as this
# build's ravolta-replay, byte for byte: every frame of frames.jsonl, the
# sound and the shots. The cross build is kept in BUILD_DIR/cross-aarch64 and
# brought up to date at each run. Skips (77) where the cross compiler,
# qemu-user or the arm64 libraries cannot be had (scripts/install-deps --test
# installs them as root) and on a machine that is not x86-64.
# Usage: same_race_aarch64.sh BUILD_DIR SOURCE_DIR   (JOBS compile jobs and
# scripts at once, as make test passes them; 4 when run alone)
set -u
jobs=${JOBS:-4}
build=$(cd "${1:?build dir}" && pwd)
source=$(cd "${2:?source dir}" && pwd)
native=$build/ravolta-replay
[ -x "$native" ] || { echo "FAIL: $native is not built"; exit 1; }
[ "$(uname -m)" = x86_64 ] || { echo "skipped: the cross build is made on x86-64 only, this is $(uname -m)"; exit 77; }
missing=""
for tool in aarch64-linux-gnu-g++ qemu-aarch64; do
    command -v "$tool" >/dev/null || missing="$missing $tool"
done
for file in pkgconfig/libsodium.pc libstb.a; do
    [ -e "/usr/lib/aarch64-linux-gnu/$file" ] || missing="$missing /usr/lib/aarch64-linux-gnu/$file"
done
if [ -n "$missing" ]; then
    echo "skipped: missing$missing"
    echo "(as root: dpkg --add-architecture arm64; apt-get update;"
    echo " apt-get install g++-aarch64-linux-gnu qemu-user libsodium-dev:arm64 libstb-dev:arm64)"
    exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cross=$build/cross-aarch64
cmake -S "$source" -B "$cross" -DCMAKE_TOOLCHAIN_FILE="$source/tests/determinism/aarch64-linux-gnu.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DRAVOLTA_SDL=OFF >"$work/configure.log" 2>&1 ||
    { cat "$work/configure.log"; echo "FAIL: configuring the aarch64 build"; exit 1; }
cmake --build "$cross" -j "$jobs" --target ravolta-replay >"$work/build.log" 2>&1 ||
    { tail -40 "$work/build.log"; echo "FAIL: building the aarch64 ravolta-replay"; exit 1; }

# Both programs over every script, JOBS scripts at once.
cd "$source/assets" || exit 1
mkdir -p "$work/native" "$work/aarch64"
export native cross work
started=$SECONDS
printf '%s\n' "$source"/tests/replays/*.script | xargs -P "$jobs" -n 1 bash -c '
    name=$(basename "$0" .script)
    "$native" "$0" "$work/native/$name" >/dev/null 2>"$work/native/$name.err" ||
        echo "$name: the native run ended with status $?" >>"$work/failures"
    qemu-aarch64 "$cross/ravolta-replay" "$0" "$work/aarch64/$name" >/dev/null 2>"$work/aarch64/$name.err" ||
        echo "$name: the aarch64 run ended with status $?" >>"$work/failures"'
echo "both runs of every script: $((SECONDS - started)) s"

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
[ -f "$work/failures" ] && fail "$(cat "$work/failures")"
for script in "$source"/tests/replays/*.script; do
    name=$(basename "$script" .script)
    a=$work/native/$name
    b=$work/aarch64/$name
    [ "$(ls "$a" 2>&1)" = "$(ls "$b" 2>&1)" ] || { fail "$name: the runs wrote different files"; continue; }
    same=yes
    for file in $(ls "$a"); do
        cmp -s "$a/$file" "$b/$file" && continue
        same=no
        line=$(cmp "$a/$file" "$b/$file" 2>&1 | sed -n 's/.* line \([0-9]*\).*/\1/p')
        if [ "$file" = frames.jsonl ] && [ -n "$line" ]; then
            # Where on the line they part, with some of the line around it.
            at=$(cmp <(sed -n "${line}p" "$a/$file") <(sed -n "${line}p" "$b/$file") 2>&1 |
                sed -n 's/.* byte \([0-9]*\),.*/\1/p')
            from=$((${at:-1} > 100 ? ${at:-1} - 100 : 1))
            fail "$name: frames.jsonl differs from line $line on, at its character ${at:-?}:
  native:  ...$(sed -n "${line}p" "$a/$file" | cut -c"$from-$((from + 200))")...
  aarch64: ...$(sed -n "${line}p" "$b/$file" | cut -c"$from-$((from + 200))")..."
        else
            fail "$name: $file differs"
        fi
    done
    [ "$same" = yes ] && echo "$name: $(wc -l <"$a/frames.jsonl") frames and $(ls "$a" | wc -l) files, the same on both"
done
[ "$failures" = 0 ] || { echo "$failures difference(s) between x86-64 and aarch64"; exit 1; }
echo "all the same"
