#!/bin/bash
# The long network matrix (make net-soak): three-lap online races between two
# network namespaces at round trips of 0, 50 and 150 ms and UDP loss of 0 and
# 5 %, in real time, every cell at once. Per cell: the races' figures from
# both sides, their confirmed states compared frame for frame, the round trip
# pinged during the races, and one more race whose joiner is killed, to time
# how long the host takes to notice. Prints a table and writes it with the
# raw figures to OUT_DIR. A vanished peer is waited for, with the line, for
# 30 s (it may come back), then given up on.
# Usage: net_soak.sh BUILD_DIR SOURCE_DIR [OUT_DIR]
# SOAK_RACES (3) races a cell, SOAK_SLOW_RACES (20) at 150 ms and 5 %,
# SOAK_PAIRS (7) pairs of namespaces share those, SOAK_LAPS (3).
set -u
build=$(cd "${1:?build dir}" && pwd)
source=$(cd "${2:?source dir}" && pwd)
out=${3:-$build/net-soak}
peer=$build/net_peer
[ -x "$peer" ] || { echo "FAIL: $peer is not built"; exit 1; }
. "$source/tests/net/netns.sh"
netns_usable || { echo "skipped: needs root, network namespaces, vde2, nftables and ping"; exit 77; }
races=${SOAK_RACES:-3}
slow_races=${SOAK_SLOW_RACES:-20}
pairs=${SOAK_PAIRS:-7}
laps=${SOAK_LAPS:-3}
rm -rf "$out"
mkdir -p "$out"
out=$(cd "$out" && pwd)  # the races run from the assets folder
work=$(mktemp -d)
links=()
trap 'for k in "${links[@]}"; do netns_down "$k" "$work"; done; rm -rf "$work"' EXIT
cd "$source/assets" || exit 1

# cell: round trip, loss, pairs, races per pair
cells=("0 0 1 $races" "0 5 1 $races" "50 0 1 $races" "50 5 1 $races" "150 0 1 $races"
       "150 5 $pairs $(( (slow_races + pairs - 1) / pairs ))")
k=0
jobs_running=()

run_pair() {  # k cell-name races
    local k=$1 name=$2 n=$3 a b
    a=$(netns_a "$k")
    b=$(netns_b "$k")
    local stem=$out/$name.$k
    ip netns exec "$a" "$peer" --host 27960 --name Host --laps "$laps" --races "$n" --time-limit 3600 \
        --states "$stem.host.states" --stats "$stem.host.stats" 2>"$stem.host.err" &
    local host=$!
    sleep 0.5
    ip netns exec "$b" "$peer" --join 10.77.$k.1 --name Join --races "$n" --driver-seed "$k" --time-limit 3600 \
        --states "$stem.join.states" --stats "$stem.join.stats" 2>"$stem.join.err" &
    local join=$!
    sleep 20
    netns_ping "$k" 50 >"$stem.ping"
    wait $host
    echo $? >"$stem.host.status"
    wait $join
    echo $? >"$stem.join.status"
}

run_crash() {  # k cell-name
    local k=$1 name=$2 a b
    a=$(netns_a "$k")
    b=$(netns_b "$k")
    local stem=$out/$name.crash
    ip netns exec "$a" "$peer" --host 27960 --laps "$laps" --time-limit 600 --stats "$stem.host.stats" \
        2>"$stem.host.err" &
    local host=$!
    sleep 0.5
    ip netns exec "$b" "$peer" --join 10.77.$k.1 --crash-at 300 --time-limit 600 2>"$stem.join.err"
    wait $host
}

for cell in "${cells[@]}"; do
    read -r rtt loss npairs nraces <<<"$cell"
    name=rtt${rtt}_loss${loss}
    for p in $(seq 1 "$npairs"); do
        k=$((k + 1))
        links+=($k)
        netns_up $k "$rtt" "$loss" "$work" || { echo "FAIL: could not make link $k"; exit 1; }
        ( run_pair $k "$name" "$nraces"; [ "$p" = 1 ] && run_crash $k "$name" ) &
        jobs_running+=($!)
    done
done
echo "running $k links; the slowest cell takes about $(( (slow_races + pairs - 1) / pairs * laps * 45 / 60 + 1 )) minutes"
for j in "${jobs_running[@]}"; do wait "$j"; done

python3 - "$out" <<'PY' | tee "$out/summary.md"
import glob, json, os, subprocess, sys
out = sys.argv[1]
def lines(path):
    try:
        return open(path).read().splitlines()
    except OSError:
        return []
rows = []
for rtt in (0, 50, 150):
    for loss in (0, 5):
        name = f"rtt{rtt}_loss{loss}"
        stats, pings, frames, differing, statuses = [], [], 0, 0, []
        for host in sorted(glob.glob(f"{out}/{name}.[0-9]*.host.stats")):
            stem = host[: -len(".host.stats")]
            stats += [(json.loads(l), "host") for l in lines(host)]
            stats += [(json.loads(l), "join") for l in lines(stem + ".join.stats")]
            statuses += lines(stem + ".host.status") + lines(stem + ".join.status")
            p = lines(stem + ".ping")
            if p and p[0]:
                pings.append(float(p[0]))
            # By race and frame: either side may have confirmed a frame or
            # two more at the end of a race.
            a = {tuple(l.split()[:2]): l for l in lines(stem + ".host.states")}
            b = {tuple(l.split()[:2]): l for l in lines(stem + ".join.states")}
            both = a.keys() & b.keys()
            frames += len(both)
            differing += sum(1 for key in both if a[key] != b[key])
        races = len([s for s, side in stats if side == "host"])
        desyncs = sum(1 for s, _ in stats if s["desync"])
        rb = sum(s["rollbacks"] for s, _ in stats)
        depth_mean = sum(s["depthMean"] * s["rollbacks"] for s, _ in stats) / rb if rb else 0
        crash = [json.loads(l) for l in lines(f"{out}/{name}.crash.host.stats")]
        crashed = [l for l in lines(f"{out}/{name}.crash.join.err") if "crash at" in l]
        waited = any("waiting for the other player" in l for l in lines(f"{out}/{name}.crash.host.err"))
        noticed = (crash[0]["leftAtMs"] - int(crashed[0].split()[-1])) if crash and crashed and crash[0]["peerLeft"] and waited else None
        rows.append({
            "rtt": rtt, "loss": loss, "ping": sum(pings) / len(pings) if pings else None,
            "races": races, "finished": sum(1 for s, side in stats if side == "host" and min(s["laps"]) >= 3),
            "exit": ",".join(sorted(set(statuses))), "desyncs": desyncs, "frames": frames, "differing": differing,
            "wait": max((s["longestWaitMs"] for s, _ in stats), default=0),
            "waitEarly": max((s["longestWaitEarlyMs"] for s, _ in stats), default=0),
            "over2": sum(s["waitsOverTwoFrames"] for s, _ in stats),
            "rollbacks": rb, "depthMean": depth_mean, "depthMax": max((s["depthMax"] for s, _ in stats), default=0),
            "depthLate": max((s.get("depthMaxLate", 0) for s, _ in stats), default=0),
            "frameMean": sum(s["frameMeanMs"] for s, _ in stats) / len(stats) if stats else 0,
            "frameSd": max((s["frameSdMs"] for s, _ in stats), default=0),
            "frameMax": max((s["frameMaxMs"] for s, _ in stats), default=0),
            "noticed": noticed})
print("| round trip (set / pinged) | loss | races (3 laps done) | exit | desyncs | confirmed frames compared (differing) | longest wait after 1 s / in 1st s | waits > 2 frames | rollbacks | depth mean / max (after 1 s) | frame interval mean / worst sd / max | vanished peer waited for with the line, given up after |")
print("|---|---|---|---|---|---|---|---|---|---|---|---|")
for r in rows:
    ping = f"{r['ping']:.1f}" if r["ping"] is not None else "?"
    noticed = f"{r['noticed']} ms" if r["noticed"] is not None else "not seen"
    print(f"| {r['rtt']} / {ping} ms | {r['loss']} % | {r['races']} ({r['finished']}) | {r['exit']} | {r['desyncs']} | "
          f"{r['frames']} ({r['differing']}) | {r['wait']:.1f} / {r['waitEarly']:.1f} ms | {r['over2']} | {r['rollbacks']} | "
          f"{r['depthMean']:.2f} / {r['depthMax']} ({r['depthLate']}) | {r['frameMean']:.2f} / {r['frameSd']:.2f} / {r['frameMax']:.1f} ms | {noticed} |")
bad = any(r["desyncs"] or r["differing"] or r["depthMax"] > 8 or r["noticed"] is None or not 29000 <= r["noticed"] <= 33000
          for r in rows)
sys.exit(1 if bad else 0)
PY
