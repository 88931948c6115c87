#!/bin/sh
# libsodium for the web build, from Debian's own source package and nothing
# else: the secure link in the page is the desktop's, over the same library.
# The source comes through apt with a list of its own (the system's sources
# are left as they are): apt checks the Sources index against Debian's
# archive key and the files against the index; dpkg-source then checks the
# maintainer's signature on the .dsc (debian-keyring) and the files' sums,
# and applies Debian's patches. Then it is built with Debian's Emscripten,
# without assembly or threads, into OUT/lib/libsodium.a and OUT/include.
# Done once: a later build finds the library there. Needs dpkg-dev,
# debian-keyring, autoconf, automake and libtool (scripts/install-deps --web).
# Usage: libsodium_web.sh OUT_DIR
set -eu
out=${1:?usage: libsodium_web.sh OUT_DIR}
mkdir -p "$out"
out=$(cd "$out" && pwd)
[ -f "$out/lib/libsodium.a" ] && [ -f "$out/include/sodium.h" ] && exit 0
say() { echo "libsodium for the web: $*"; }
for tool in apt-get dpkg-source autoreconf emconfigure emmake; do
    command -v "$tool" >/dev/null || { say "needs $tool (scripts/install-deps --web)"; exit 1; }
done
[ -f /usr/share/keyrings/debian-keyring.gpg ] ||
    { say "needs debian-keyring to check the source's signature (scripts/install-deps --web)"; exit 1; }

work=$out/source
rm -rf "$work"
mkdir -p "$work/lists/partial" "$work/cache/archives/partial"
echo "deb-src http://deb.debian.org/debian bookworm main" >"$work/sources.list"
apt_private() {
    apt-get -q -o Dir::Etc::SourceList="$work/sources.list" -o Dir::Etc::SourceParts=/dev/null \
        -o Dir::State::Lists="$work/lists" -o Dir::Cache="$work/cache" -o Debug::NoLocking=1 \
        -o APT::Sandbox::User="$(id -un)" "$@"
}
say "fetching Debian's source package"
apt_private update >"$work/apt.log" 2>&1 || { cat "$work/apt.log"; say "apt-get update failed"; exit 1; }
(cd "$work" && apt_private source --download-only libsodium) >>"$work/apt.log" 2>&1 ||
    { cat "$work/apt.log"; say "no source package to be had"; exit 1; }
dsc=$(ls "$work"/libsodium_*.dsc)
case $(basename "$dsc") in
libsodium_1.0.1[8-9]* | libsodium_1.0.[2-9]*) ;;
*) say "$(basename "$dsc") is older than the 1.0.18 the link is written for"; exit 1 ;;
esac
(cd "$work" && dpkg-source --require-valid-signature -x "$dsc" src) >>"$work/apt.log" 2>&1 ||
    { cat "$work/apt.log"; say "the source package does not check out"; exit 1; }

say "building $(basename "$dsc" .dsc) with Emscripten (a minute or two, once)"
(cd "$work/src" && autoreconf -fi) >"$work/build.log" 2>&1 || { tail -20 "$work/build.log"; exit 1; }
mkdir -p "$work/build"
# --host: configure runs nothing it compiled (Node.js could not run Emscripten's
# programs under configure's names anyway).
(cd "$work/build" && emconfigure ../src/configure --host=wasm32-unknown-emscripten --prefix="$out" \
    --enable-minimal --disable-shared --without-pthreads --disable-ssp --disable-asm --disable-pie \
    CFLAGS="-O3") >>"$work/build.log" 2>&1 || { tail -20 "$work/build.log"; say "configure failed"; exit 1; }
(cd "$work/build" && emmake make -j "${JOBS:-4}" install) >>"$work/build.log" 2>&1 ||
    { tail -20 "$work/build.log"; say "the build failed"; exit 1; }
rm -rf "$work/src" "$work/build" "$work/lists" "$work/cache"
say "done: $out/lib/libsodium.a"
