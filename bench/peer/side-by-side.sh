#!/usr/bin/env bash
# The product's first sync next to rclone on the same tree and the same
# cores. Run by hand (never by CI): it needs a Release build with the
# benchmarks, rclone (Debian: apt-get install rclone) and about 7 GB of
# free space under /tmp.
#
#   bench/peer/side-by-side.sh [build folder] [cores] [files]
#     build folder  default build/rel (-DCMAKE_BUILD_TYPE=Release -DNB_BUILD_BENCH=ON)
#     cores         default 2,3 (taskset list; both sides' servers run there too)
#     files         46810 (default), 10000 or 2000: the sizes the bench
#                   registers (the folders scale with it)
#
# The product: bench_SyncScaleBench's BM_PeerTreeSyncDown and
# BM_PeerTreeSyncUp (the client against the fake service, which runs in a
# child process on the same cores). rclone: `rclone copy` from and to
# `rclone serve webdav` on 127.0.0.1, on the tree the bench writes with
# --write-peer-tree. Prints wall seconds, peak resident memory of the
# client, and product / rclone (below 1: the product is faster).
set -euo pipefail

build=${1:-build/rel}
cores=${2:-2,3}
files=${3:-46810}
bench="$build/bench/bench_SyncScaleBench"

case "$files" in 2000 | 10000 | 46810) ;; *) echo "files: 2000, 10000 or 46810" >&2; exit 2 ;; esac
[[ -x "$bench" ]] || { echo "no $bench: build the target bench_SyncScaleBench in Release" >&2; exit 2; }
command -v rclone > /dev/null || { echo "rclone is missing (apt-get install rclone)" >&2; exit 2; }

work=$(mktemp -d /tmp/nbpeer-XXXXXX)
server=""
cleanup() {
  [[ -n "$server" ]] && kill "$server" 2> /dev/null && wait "$server" 2> /dev/null
  rm -rf "$work"
}
trap cleanup EXIT

export RCLONE_CONFIG="$work/rclone.conf"
: > "$RCLONE_CONFIG"

echo "tree: $files files, written to $work/tree"
"$bench" --write-peer-tree "$work/tree" "$files"
du -sb "$work/tree" | awk '{ printf "tree: %.2f GB\n", $1 / 1e9 }'

# --- the product -----------------------------------------------------------
echo "product: first sync down and up on cores $cores"
taskset -c "$cores" "$bench" --benchmark_filter="BM_PeerTreeSync(Down|Up)/$files/" \
  --benchmark_format=json --benchmark_out="$work/product.json" > /dev/null
read -r product_down product_down_rss product_up product_up_rss product_pacing < <(
  python3 - "$work/product.json" <<'PY'
import json, sys
runs = {r["name"].split("/")[0]: r for r in json.load(open(sys.argv[1]))["benchmarks"]}
for name in ("BM_PeerTreeSyncDown", "BM_PeerTreeSyncUp"):
    if "error_message" in runs[name]:
        sys.exit(name + ": " + runs[name]["error_message"])
down, up = runs["BM_PeerTreeSyncDown"], runs["BM_PeerTreeSyncUp"]
print(down["real_time"], down["peak_rss_MiB"], up["real_time"], up["peak_rss_MiB"], up["pacing_s"])
PY
)

# --- rclone ------------------------------------------------------------------
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
remote=":webdav,url='http://127.0.0.1:$port':"

serve() {  # the folder the WebDAV server shares
  taskset -c "$cores" rclone serve webdav "$1" --addr "127.0.0.1:$port" 2> "$work/serve.log" &
  server=$!
  for _ in $(seq 100); do
    curl -s -o /dev/null "http://127.0.0.1:$port/" && return 0
    sleep 0.1
  done
  echo "rclone serve webdav did not start" >&2
  exit 1
}
unserve() { kill "$server"; wait "$server" 2> /dev/null || true; server=""; }

# Wall seconds and peak resident MiB of one rclone copy.
timed_copy() {
  /usr/bin/time -f "%e %M" -o "$work/time" taskset -c "$cores" rclone copy "$1" "$2"
  awk '{ printf "%s %.1f\n", $1, $2 / 1024 }' "$work/time"
}

echo "rclone: copy down and up on cores $cores"
serve "$work/tree"
read -r rclone_down rclone_down_rss < <(timed_copy "$remote" "$work/down")
unserve
mkdir -p "$work/served"
serve "$work/served"
read -r rclone_up rclone_up_rss < <(timed_copy "$work/tree" "$remote")
unserve
[[ $(find "$work/down" -type f | wc -l) == "$files" ]] || echo "warning: rclone down copied fewer files" >&2
[[ $(find "$work/served" -type f | wc -l) == "$files" ]] || echo "warning: rclone up copied fewer files" >&2

python3 - "$product_down" "$product_down_rss" "$product_up" "$product_up_rss" "$product_pacing" \
  "$rclone_down" "$rclone_down_rss" "$rclone_up" "$rclone_up_rss" <<'PY'
import sys
pd, pdr, pu, pur, pacing, rd, rdr, ru, rur = map(float, sys.argv[1:])
print()
print(f"{'':6} {'product s':>10} {'rclone s':>10} {'ratio':>7} {'product MiB':>12} {'rclone MiB':>11}")
print(f"{'down':6} {pd:10.1f} {rd:10.1f} {pd / rd:7.2f} {pdr:12.1f} {rdr:11.1f}")
print(f"{'up':6} {pu:10.1f} {ru:10.1f} {pu / ru:7.2f} {pur:12.1f} {rur:11.1f}")
print(f"(the product's up also paces its scans: {pacing:.1f} s counted, not slept)")
PY
