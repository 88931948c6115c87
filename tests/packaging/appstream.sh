#!/bin/bash
# The AppStream metadata: appstreamcli accepts it strictly (any note above
# pedantic fails), on its own and with the tree the .deb installs (desktop
# entry and icon found beside it). No network: URLs are not fetched.
# Usage: appstream.sh BUILD_DIR SOURCE_DIR
. "$(dirname "$0")/common.sh"
command -v appstreamcli >/dev/null || { echo "appstreamcli is not installed: skipped"; exit 77; }
test_deb
appstreamcli validate --no-net --strict --pedantic --explain \
    "$source/packaging/io.github.ravolta.ravolta.metainfo.xml" || fail "appstreamcli validate"
dpkg-deb -x "$deb" "$work/root"
appstreamcli validate-tree --no-net --strict --pedantic --explain "$work/root" || fail "appstreamcli validate-tree"
finish
