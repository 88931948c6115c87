#!/bin/bash
# The board service's figures (make board-bench), on one core each: a
# three-lap run verified (re-run and checks), submissions through HTTP into
# ravolta-board on SQLite and on PostgreSQL (signed, verified, stored: a
# second of wall time, and per second of the service's own processor time,
# which is what a core of its own carries), the top-100, rank, around and medal queries on a board of a
# million laps on both, and the size of the board page; ending with one
# line of the targets met or missed. The figures are this machine's, on
# whatever else it is doing: they belong here, not in a test.
# Usage: board_measure.sh BUILD_DIR SOURCE_DIR OUT_DIR
#   LAPS (1000000) laps on the queried board, SUBMISSIONS (3000) sent, CONNECTIONS (8)
set -u
build=$(cd "${1:?build dir}" && pwd)
source=$(cd "${2:?source dir}" && pwd)
out=${3:?out dir}
mkdir -p "$out" && out=$(cd "$out" && pwd)
laps=${LAPS:-1000000} submissions=${SUBMISSIONS:-3000} connections=${CONNECTIONS:-8}
. "$source/tests/board_service/postgres.sh"
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; done
    stop_postgres
}
trap cleanup EXIT
# The server on one core, its client on others.
server_core=$(( $(nproc) - 1 ))
one_core=(taskset -c "$server_core")
command -v taskset >/dev/null || one_core=()
: >"$out/figures.txt"
figure() { echo "$*" | tee -a "$out/figures.txt"; }

figure "$("${one_core[@]}" "$build/board_bench" verify 3000)"

serve() {  # DATABASE [THREADS]: starts ravolta-board on one core; sets url
    rm -f "$out/board.out"
    "${one_core[@]}" "$build/ravolta-board" --database "$1" --port 0 --threads "${2:-1}" --submissions-per-minute 0 \
        --requests-per-minute 0 --connections-per-address 1000 >"$out/board.out" 2>"$out/board.err" &
    board=$!
    pids+=("$board")
    for _ in $(seq 200); do grep -q port "$out/board.out" 2>/dev/null && break; sleep 0.05; done
    url="http://127.0.0.1:$(sed -n 's/.*port //p' "$out/board.out")"
}
unserve() { kill "$board"; wait "$board" 2>/dev/null; }

measure() {  # KIND DATABASE MILLION_DATABASE THREADS: submissions into the first, queries on the second
    "$build/ravolta-board" --database "$2" --migrate-only 2>/dev/null
    serve "$2" "$4"
    # The service's own processor time over the load, in clock ticks: what a
    # core of its own would carry, whatever else the machine is doing.
    local ticks0 ticks1 load hz
    hz=$(getconf CLK_TCK)
    ticks0=$(awk '{print $14 + $15}' "/proc/$board/stat")
    load=$("$build/board_peer" load "$url" "$submissions" "$connections")
    ticks1=$(awk '{print $14 + $15}' "/proc/$board/stat")
    figure "http $1 threads $4 $load cpu_ms_each $(awk -v t=$((ticks1 - ticks0)) -v hz="$hz" -v n="$submissions" \
        'BEGIN { printf "%.3f per_core_second %.0f", 1000 * t / hz / n, n * hz / (t > 0 ? t : 1) }')"
    unserve
    figure "$("$build/board_bench" fill "$3" "$laps")"
    "${one_core[@]}" "$build/board_bench" query "$3" 300 | while read -r line; do figure "$line"; done
}

rm -f "$out"/*.sqlite*
# SQLite's writes are the process's own: one thread. PostgreSQL's are another
# process's, so the service's core waits on it unless threads take turns.
measure sqlite "$out/board.sqlite" "$out/million.sqlite" 1
if start_postgres "$out/pg"; then
    "$pg_bin/createdb" -h "$pg_folder" -U postgres million
    measure postgresql "$pg_url" "postgresql://postgres@/million?host=$pg_folder" 16
else
    figure "postgresql skipped: $pg_problem"
fi

serve "$out/board.sqlite"
page=$(( $(curl -s "$url/" | wc -c) + $(curl -s "$url/board.js" | wc -c) ))
page_gz=$(( $(curl -s "$url/" | gzip -9 | wc -c) + $(curl -s "$url/board.js" | gzip -9 | wc -c) ))
unserve
figure "page bytes $page gzip $page_gz (the page and its script)"

awk -v page="$page" '
    /^verify/ { verify = $8 }
    /^http/ { for (i = 1; i <= NF; i++) if ($i == "per_core_second") { rate[$2] = $(i + 1) } }
    /^query/ { if ($7 > slowest[$2]) slowest[$2] = $7 }
    END {
        ok = verify < 1
        line = sprintf("targets: verify %.3f ms (< 1)", verify)
        for (k in rate) { line = line sprintf(", %s %d submissions a core-second (>= 1000)", k, rate[k]); ok = ok && rate[k] >= 1000 }
        for (k in slowest) { line = line sprintf(", %s slowest query %.3f ms (< 5)", k, slowest[k]); ok = ok && slowest[k] < 5 }
        line = line sprintf(", page %d bytes (< 100000)", page); ok = ok && page < 100000
        print line (ok ? ": all met" : ": MISSED")
    }' "$out/figures.txt" | tee -a "$out/figures.txt"
