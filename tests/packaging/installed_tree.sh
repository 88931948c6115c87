#!/bin/bash
# `make install` as a packager runs it: the build installed under /usr into a
# scratch DESTDIR holds exactly the shipped files with their modes, folders
# 0755; the manual page and changelog are gzip -9n (no name, no time stamp),
# the page renders without a warning or a placeholder and names every option
# of --help, in its synopsis too, as README's synopsis does; the copyright
# file carries the licence's own text; the changelog, the metadata and the
# program agree on the version; the desktop entry and the metadata name
# each other.
# Usage: installed_tree.sh BUILD_DIR SOURCE_DIR
. "$(dirname "$0")/common.sh"
root=$work/root
DESTDIR=$root cmake --install "$build" --prefix /usr >"$work/install.log" 2>&1 ||
    { cat "$work/install.log"; echo "FAIL: cmake --install"; exit 1; }

(cd "$root/usr" && find . -type f -printf '%P 0%m\n' | sort) >"$work/files"
shipped >"$work/expected"
diff "$work/expected" "$work/files" >"$work/files.diff" ||
    fail "installed files differ from tests/packaging/shipped_files.txt (< expected, > installed):
$(cat "$work/files.diff")"
odd=$(find "$root" -mindepth 1 -type d ! -perm 0755 -printf '%P %m\n')
[ -z "$odd" ] || fail "folders not 0755: $odd"
other=$(find "$root" -mindepth 1 ! -type d ! -type f -printf '%P\n')
[ -z "$other" ] || fail "neither file nor folder: $other"

doc=$root/usr/share/doc/ravolta
man=$root/usr/share/man/man6/ravolta.6.gz
server_man=$root/usr/share/man/man6/ravolta-server.6.gz
board_man=$root/usr/share/man/man6/ravolta-board.6.gz
for gz in "$man" "$server_man" "$board_man" "$doc/changelog.gz"; do
    gzip -t "$gz" 2>/dev/null || { fail "$gz: not gzip"; continue; }
    # Bytes 3..7: flags (bit 3: a file name follows) and the time stamp.
    read -r flags t0 t1 t2 t3 < <(od -An -tu1 -j3 -N5 "$gz")
    [ $((flags & 8)) = 0 ] && [ "$t0$t1$t2$t3" = 0000 ] || fail "$(basename "$gz"): gzip header keeps a name or time"
done

version=$("$root/usr/games/ravolta" --version)
[ "$version" = "ravolta $(sed -n 's/^project(ravolta VERSION \([^ ]*\) .*/\1/p' "$source/CMakeLists.txt")" ] ||
    fail "ravolta --version: $version"
[ "$("$root/usr/games/ravolta-server" --version)" = "ravolta-server ${version#ravolta }" ] ||
    fail "ravolta-server --version: $("$root/usr/games/ravolta-server" --version)"
[ "$("$root/usr/games/ravolta-board" --version)" = "ravolta-board ${version#ravolta }" ] ||
    fail "ravolta-board --version: $("$root/usr/games/ravolta-board" --version)"
version=${version#ravolta }
first=$(zcat "$doc/changelog.gz" | head -1)
[[ "$first" == "ravolta ($version) "*"; urgency="* ]] || fail "changelog starts '$first', not version $version"
zcat "$doc/changelog.gz" | grep -Eq '^ -- .+ <.+>  [A-Z][a-z]{2}, [0-9]{1,2} [A-Z][a-z]{2} [0-9]{4} [0-9:]{8} [+-][0-9]{4}$' ||
    fail "changelog has no well-formed trailer line"
meta=$root/usr/share/metainfo/io.github.ravolta.ravolta.metainfo.xml
grep -q "<release version=\"$version\"" "$meta" || fail "metainfo has no release $version"
grep -q '<id>io.github.ravolta.ravolta</id>' "$meta" || fail "metainfo id is not its file name"
grep -q '<launchable type="desktop-id">io.github.ravolta.ravolta.desktop</launchable>' "$meta" ||
    fail "metainfo does not launch the installed desktop entry"
desktop=$root/usr/share/applications/io.github.ravolta.ravolta.desktop
grep -qx 'Exec=ravolta' "$desktop" && grep -qx 'Icon=ravolta' "$desktop" ||
    fail "desktop entry does not start ravolta with its icon"
# The server's unit starts the installed server, hardened.
unit=$root/usr/lib/systemd/system/ravolta-server.service
grep -Eq '^ExecStart=/usr/games/ravolta-server( |$)' "$unit" || fail "the unit does not start /usr/games/ravolta-server"
for setting in DynamicUser=yes NoNewPrivileges=yes ProtectSystem=strict 'CapabilityBoundingSet=' \
    'RestrictAddressFamilies=AF_INET AF_INET6'; do
    grep -qx "$setting" "$unit" || fail "the unit lacks $setting"
done
if command -v systemd-analyze >/dev/null; then
    # Neither the program nor its page is installed on this system: only other complaints count.
    systemd-analyze verify "$unit" 2>&1 | grep -v -e 'is not executable' -e "Command 'man " |
        grep -i 'ravolta-server' && fail "systemd-analyze finds fault with the unit"
fi
# The board service's unit: hardened, its state folder its only one.
board_unit=$root/usr/lib/systemd/system/ravolta-board.service
grep -Eq '^ExecStart=/usr/games/ravolta-board( |$)' "$board_unit" || fail "the board's unit does not start /usr/games/ravolta-board"
for setting in DynamicUser=yes NoNewPrivileges=yes ProtectSystem=strict 'CapabilityBoundingSet=' StateDirectory=ravolta-board; do
    grep -qx "$setting" "$board_unit" || fail "the board's unit lacks $setting"
done

# The copyright file: machine-readable, and its Expat text is LICENSE's.
head -1 "$doc/copyright" | grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
    fail "copyright is not in the machine-readable format"
awk '/^License: Expat$/ { inside = 1; next } inside && /^ / { print; next } { inside = 0 }' "$doc/copyright" |
    sed 's/^ //; s/^\.$//' | tr -s ' \n' ' ' >"$work/expat"
sed -n '/^Permission/,$p' "$source/LICENSE" | tr -s ' \n' ' ' >"$work/license"
[ -s "$work/expat" ] && cmp -s "$work/expat" "$work/license" ||
    fail "the copyright file's Expat text differs from LICENSE"

# The manual page: no warning from man, no placeholder left unfilled, and
# every option of --help in its synopsis and in the page; README's synopsis
# (the first indented block under its options heading) names them all too.
options=$("$root/usr/games/ravolta" --help | grep -Eo -- '--[a-z][a-z-]*' | sort -u)
if command -v man >/dev/null; then
    warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$man" 2>&1 >"$work/page")
    [ -z "$warnings" ] || fail "man warns: $warnings"
    ! grep -q '@[A-Z_]*@' "$work/page" || fail "the manual page keeps $(grep -o '@[A-Z_]*@' "$work/page" | head -1)"
    sed -n '/^SYNOPSIS/,/^[A-Z]/p' "$work/page" >"$work/page-synopsis"
    for option in $options; do
        grep -q -- "$option" "$work/page" || fail "the manual page does not name $option"
        grep -q -- "$option" "$work/page-synopsis" || fail "the manual page's synopsis leaves out $option"
    done
    warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$server_man" 2>&1 >"$work/server-page")
    [ -z "$warnings" ] || fail "man warns on ravolta-server's page: $warnings"
    for option in $("$root/usr/games/ravolta-server" --help | grep -Eo -- '--[a-z][a-z-]*' | sort -u); do
        grep -q -- "$option" "$work/server-page" || fail "ravolta-server's page does not name $option"
    done
    warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$board_man" 2>&1 >"$work/board-page")
    [ -z "$warnings" ] || fail "man warns on ravolta-board's page: $warnings"
    for option in $("$root/usr/games/ravolta-board" --help | grep -Eo -- '--[a-z][a-z-]*' | sort -u); do
        grep -q -- "$option" "$work/board-page" || fail "ravolta-board's page does not name $option"
    done
else
    echo "man is not installed: the page is not rendered"
fi
awk '/^## Options/ { section = 1; next } section && /^    / { block = 1; print; next } block { exit }' \
    "$source/README.md" >"$work/readme-synopsis"
[ -s "$work/readme-synopsis" ] || fail "README.md has no synopsis under its options heading"
for option in $options; do
    grep -q -- "$option" "$work/readme-synopsis" || fail "README's synopsis leaves out $option"
done
find "$root" -printf '%P\n' | sort | sed '/^$/d'
finish
