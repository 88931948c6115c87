#!/bin/bash
# The .deb's file list (dpkg-deb -c): exactly the shipped files with their
# modes, folders 0755, everything owned by root:root; its control fields; a
# stripped program; SDL's and FFmpeg's runtimes in Depends and, where
# dpkg-shlibdeps made it, a package there for each library the program
# links; and README naming each package of Depends.
# Usage: deb_contents.sh BUILD_DIR SOURCE_DIR
. "$(dirname "$0")/common.sh"
test_deb
dpkg-deb -c "$deb" >"$work/list" || { echo "FAIL: dpkg-deb -c $deb"; exit 1; }
cat "$work/list"
awk '$2 != "root/root" { print "FAIL: " $6 " owned by " $2; bad = 1 }
     /^d/ && $1 != "drwxr-xr-x" { print "FAIL: folder " $6 " is " $1; bad = 1 }
     /^[^d-]/ { print "FAIL: " $6 " is neither file nor folder"; bad = 1 }
     END { exit bad }' "$work/list" || failures=$((failures + 1))
awk '/^-/ { mode = 0; for (i = 2; i <= 10; ++i) mode = mode * 2 + (substr($1, i, 1) != "-")
            path = $6; sub(/^\.\/usr\//, "", path); printf "%s 0%o\n", path, mode }' "$work/list" |
    sort >"$work/files"
shipped >"$work/expected"
diff "$work/expected" "$work/files" >"$work/files.diff" ||
    fail "the .deb's files differ from tests/packaging/shipped_files.txt (< expected, > packaged):
$(cat "$work/files.diff")"

version=$("$build/ravolta" --version)
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = ravolta ] || fail "Package: $(field Package)"
[ "ravolta $(field Version)" = "$version" ] || fail "Version: $(field Version), the program says $version"
[ "$(field Section)" = games ] || fail "Section: $(field Section)"
[ -n "$(field Maintainer)" ] && [ -n "$(field Description)" ] || fail "no Maintainer or Description"
depends=$(field Depends)
[[ "$depends" == *libsdl2-2.0-0* ]] || fail "Depends does not name the SDL2 runtime: $depends"
[[ "$depends" == *libavcodec* && "$depends" == *libavformat* ]] ||
    fail "Depends does not name FFmpeg's libraries, which the video export uses: $depends"

dpkg-deb -x "$deb" "$work/root"
program=$work/root/usr/games/ravolta
readelf -S "$program" | grep -Eq '\.symtab|\.debug_' && fail "the program is not stripped"
if command -v dpkg-shlibdeps >/dev/null; then
    for library in $(readelf -d "$program" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
        owners=$(dpkg -S "*/$library" 2>/dev/null | sed 's/[:,].*//' | sort -u)
        found=""
        for owner in $owners; do
            [[ ", $depends," == *", $owner "* || ", $depends," == *", $owner,"* ]] && found=$owner
        done
        [ -n "$found" ] || fail "$library ($owners) is not in Depends: $depends"
    done
fi
# README lists the package's dependencies for those who install it by hand
# (a sanitizer build's own runtimes are not the game's).
for package in $(sed 's/([^)]*)//g; s/[,|]/ /g' <<<"$depends"); do
    case $package in libasan* | libubsan* | libtsan* | liblsan*) continue ;; esac
    grep -q "\`$package\`" "$source/README.md" || fail "README.md does not name the dependency $package"
done
echo "Depends: $depends"
finish
