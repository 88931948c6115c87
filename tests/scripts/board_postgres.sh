#!/bin/bash
# The board service on a real PostgreSQL: a server of Debian's started here
# in a folder of its own (Unix socket only, in that folder), the service's
# whole suite run against it, then two ravolta-board processes on the one
# database: what is submitted to either is seen by both, and a name claimed
# on both at once goes to one key. PostgreSQL refuses to run as root, so as
# root it runs as the postgres system user. Skips (77) with one line where
# it cannot start.
# Usage: board_postgres.sh BUILD_DIR SOURCE_DIR
set -u
build=$(cd "${1:?build dir}" && pwd)
for program in board_service_tests ravolta-board board_peer; do
    [ -x "$build/$program" ] || { echo "SKIP: $program is not built"; exit 77; }
done
source=$(cd "${2:?source dir}" && pwd)
. "$source/tests/board_service/postgres.sh"
folder=$(mktemp -d "${TMPDIR:-/tmp}/ravolta-board-pg.$$.XXXXXX")
pids=()
stop() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
    for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null; done
    stop_postgres
    rm -rf "$folder"
}
trap stop EXIT
start_postgres "$folder/pg" || { echo "SKIP: $pg_problem"; exit 77; }
url=$pg_url
echo "PostgreSQL $("$pg_bin/postgres" --version | awk '{print $3}') in $pg_folder"

failures=0
if ! RAVOLTA_BOARD_TEST_DB="$url" "$build/board_service_tests" --gtest_brief=1 >"$folder/suite.log" 2>&1; then
    echo "FAIL: the service's suite on PostgreSQL:"; grep -E "Failure|FAILED|Expected|Which is" "$folder/suite.log" | head -30
    failures=$((failures + 1))
else
    echo "ok: the service's suite on PostgreSQL: $(grep -E '^\[  PASSED' "$folder/suite.log")"
fi

# Two processes on one database, each on a port of its own.
"$build/ravolta-board" --database "$url" --migrate-only 2>/dev/null
ports=()
for i in 1 2; do
    "$build/ravolta-board" --database "$url" --port 0 >"$folder/board$i.out" 2>"$folder/board$i.err" &
    pids+=($!)
done
for i in 1 2; do
    for _ in $(seq 100); do grep -q "port" "$folder/board$i.out" 2>/dev/null && break; sleep 0.05; done
    ports+=("$(sed -n 's/.*port //p' "$folder/board$i.out")")
done
one="http://127.0.0.1:${ports[0]}" two="http://127.0.0.1:${ports[1]}"
lap1=$("$build/board_peer" submit "$one" Ann "$folder/ann" 3) || { echo "FAIL: a submission to the first"; failures=$((failures + 1)); }
lap2=$("$build/board_peer" submit "$two" Bea "$folder/bea" 4) || { echo "FAIL: a submission to the second"; failures=$((failures + 1)); }
if "$build/board_peer" seen "$two" "$lap1" && "$build/board_peer" seen "$one" "$lap2"; then
    count1=$(curl -s "$one/v1/boards?circuit=1&laps=1&timed=0" | sed -n 's/.*"count":\([0-9]*\).*/\1/p')
    count2=$(curl -s "$two/v1/boards?circuit=1&laps=1&timed=0" | sed -n 's/.*"count":\([0-9]*\).*/\1/p')
    if [ "$count1" = 2 ] && [ "$count2" = 2 ]; then echo "ok: each process sees what the other took (2 on both boards)"
    else echo "FAIL: the boards differ: $count1 and $count2"; failures=$((failures + 1)); fi
else
    echo "FAIL: a lap submitted to one process is not seen by the other"; failures=$((failures + 1))
fi
for round in 1 2 3 4 5; do
    if answer=$("$build/board_peer" claim "$one" "$two" "Racer$round"); then
        [ "$round" = 1 ] && echo "ok: a name claimed on both at once goes to one key ($answer)"
    else
        echo "FAIL: a name claimed at once on both: $answer"; failures=$((failures + 1)); break
    fi
done
[ "$failures" = 0 ] || exit 1
