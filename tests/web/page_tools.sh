# What the page's test scripts need beside the page's build: Emscripten,
# Node.js, the driver (puppeteer-core in tests/web, from
# scripts/install-deps --test) and Chromium (RAVOLTA_CHROMIUM, else found on
# PATH; never fetched). Sourced with $source set: skips (77) with a line
# naming what is missing, else sets $chromium.
skip() { echo "SKIP: $*"; exit 77; }
command -v emcmake >/dev/null || skip "no Emscripten (emcmake)"
command -v node >/dev/null || skip "no Node.js"
[ -d "$source/tests/web/node_modules/puppeteer-core" ] || skip "no puppeteer-core in tests/web (scripts/install-deps --test)"
chromium=${RAVOLTA_CHROMIUM:-}
if [ -z "$chromium" ]; then
    for name in chromium-headless-shell chromium chromium-browser google-chrome-stable google-chrome; do
        chromium=$(command -v "$name") && break
    done
fi
[ -n "$chromium" ] && [ -x "$chromium" ] || skip "no Chromium (set RAVOLTA_CHROMIUM to one)"
