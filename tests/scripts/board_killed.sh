#!/bin/bash
# The board service killed mid-write: a player submits runs one after the
# other to ravolta-board on SQLite while the service is killed (SIGKILL)
# under it, twice; started again on the same file, the database is whole,
# every lap the player was told was accepted is there, and the boards'
# counts agree with their entries: nothing was half kept.
# Usage: board_killed.sh BUILD_DIR SOURCE_DIR
set -u
build=$(cd "${1:?build dir}" && pwd)
for program in ravolta-board board_peer; do
    [ -x "$build/$program" ] || { echo "SKIP: $program is not built"; exit 77; }
done
command -v sqlite3 >/dev/null || { echo "SKIP: no sqlite3 to look into the file"; exit 77; }
folder=$(mktemp -d "${TMPDIR:-/tmp}/ravolta-board-kill.$$.XXXXXX")
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill -9 "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; done
    rm -rf "$folder"
}
trap cleanup EXIT
db="$folder/board.sqlite"
start() {
    "$build/ravolta-board" --database "$db" --port 0 --submissions-per-minute 0 >"$folder/out" 2>>"$folder/err" &
    board=$!
    pids+=("$board")
    for _ in $(seq 200); do grep -q "port" "$folder/out" 2>/dev/null && break; sleep 0.05; done
    url="http://127.0.0.1:$(sed -n 's/.*port //p' "$folder/out")"
}
: >"$folder/accepted"
for round in 1 2; do
    start
    "$build/board_peer" race "$url" "Kim" "$folder/kim" 100000 "$((round * 1000000))" >>"$folder/accepted" &
    peer=$!
    pids+=("$peer")
    sleep 1.5
    kill -9 "$board"
    wait "$board" 2>/dev/null
    wait "$peer" 2>/dev/null
done
start
accepted=$(wc -l <"$folder/accepted")
failures=0
[ "$accepted" -gt 5 ] || { echo "FAIL: only $accepted laps were accepted before the kills"; failures=1; }
check=$(sqlite3 "$db" "PRAGMA integrity_check")
[ "$check" = ok ] || { echo "FAIL: the file after the kills: $check"; failures=1; }
sqlite3 "$db" "SELECT id FROM laps WHERE id IN (SELECT lap_id FROM lap_files)" | sort >"$folder/kept"
missing=$(sort "$folder/accepted" | comm -23 - "$folder/kept" | wc -l)
[ "$missing" = 0 ] || { echo "FAIL: $missing of $accepted accepted laps are missing"; failures=1; }
# And the service started again answers for them.
for lap in $(head -3 "$folder/accepted") $(tail -3 "$folder/accepted"); do
    "$build/board_peer" seen "$url" "$lap" || { echo "FAIL: lap $lap is not served after the restart"; failures=1; }
done
orphans=$(sqlite3 "$db" "SELECT (SELECT COUNT(*) FROM laps WHERE id NOT IN (SELECT lap_id FROM lap_files)) +
    (SELECT COUNT(*) FROM bests WHERE lap_id NOT IN (SELECT id FROM laps)) +
    (SELECT COUNT(*) FROM (SELECT b.board_id FROM bests b GROUP BY b.board_id
        HAVING COUNT(*) != (SELECT COALESCE(SUM(entries), 0) FROM board_counts c WHERE c.board_id = b.board_id)))")
[ "$orphans" = 0 ] || { echo "FAIL: $orphans half-kept rows or counts that disagree"; failures=1; }
[ "$failures" = 0 ] && echo "ok: killed twice mid-write; $accepted accepted laps all there, the file whole, the counts agree"
exit "$failures"
