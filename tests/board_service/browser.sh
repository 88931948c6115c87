# What the board's browser tests need, for them to source: Node.js, the
# driver (puppeteer-core in tests/web) and a Chromium; they skip (77) with
# one line where one is missing. Sets `chromium`.
# Usage: . browser.sh SOURCE_DIR
need_browser() {
    local source=$1
    command -v node >/dev/null || { echo "SKIP: no Node.js"; exit 77; }
    [ -d "$source/tests/web/node_modules/puppeteer-core" ] ||
        { echo "SKIP: no puppeteer-core in tests/web (scripts/install-deps --test)"; exit 77; }
    chromium=${RAVOLTA_CHROMIUM:-}
    if [ -z "$chromium" ]; then
        for name in chromium-headless-shell chromium chromium-browser google-chrome-stable google-chrome; do
            chromium=$(command -v "$name") && break
        done
    fi
    [ -n "$chromium" ] && [ -x "$chromium" ] || { echo "SKIP: no Chromium (set RAVOLTA_CHROMIUM to one)"; exit 77; }
}

# Starts ravolta-board on a free port with its database in FOLDER, and the
# options after; sets `board` (its process) and `url`.
start_board() {
    local build=$1 folder=$2
    shift 2
    "$build/ravolta-board" --database "$folder/board.sqlite" --port 0 "$@" >"$folder/out" 2>"$folder/err" &
    board=$!
    for _ in $(seq 200); do grep -q port "$folder/out" 2>/dev/null && break; sleep 0.05; done
    url="http://127.0.0.1:$(sed -n 's/.*port //p' "$folder/out")"
}
