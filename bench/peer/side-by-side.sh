#!/usr/bin/env bash
# The product's first sync next to rclone on the same tree and the same
# cores, one step after the other in one run. Run by hand (never by CI): it
# needs a Release build with the benchmarks, rclone (Debian 12:
# apt-get install rclone, which gives 1.60), python3, curl and about 7 GB of
# free space under /tmp for the full tree.
#
#   bench/peer/side-by-side.sh [build folder] [cores] [files] [runs]
#     build folder  default build/rel (-DCMAKE_BUILD_TYPE=Release -DNB_BUILD_BENCH=ON)
#     cores         default 2,3 (taskset list; both sides' servers run there too)
#     files         46810 (default), 10000, 2000 or 500 (a quick try): the
#                   sizes the bench registers (the folders scale with it)
#     runs          how many times each step runs, default 2
#   NB_PEER_WEBDAV=0 leaves out the extra WebDAV rows (they take minutes).
#
# The product: bench_SyncScaleBench's BM_PeerTreeSyncDown and
# BM_PeerTreeSyncUp, the client as a user runs it (its log at the program's
# level, to the rolling log file and to stderr, which goes to a file here;
# its scans sleep their pauses) against the fake service, which runs in a
# child process on the same cores and keeps the content on disk.
#
# rclone: `rclone copy` from and to `rclone serve` on 127.0.0.1, on the tree
# the bench writes with --write-peer-tree, over its fastest loopback
# backends: down `rclone serve http` read through the `:http:` backend, up
# `rclone serve sftp` written through the `:sftp:` backend (SSH encryption
# and its md5 checks included; the http backend cannot write). The WebDAV
# backend is only an extra row: rclone 1.60's pacer waits at least 10 ms
# between any two calls whatever the work, and it has no option to lift it,
# so those rows measure the wait more than the work.
#
# Printed per run: wall seconds, CPU seconds (user + system) and peak
# resident MiB of the client side (the product's client; `rclone copy`),
# the CPU seconds of the server side (the fake service; `rclone serve`),
# and the product's wall and CPU time over the faster rclone run of the
# same step over :http: or :sftp: (below 1: the product is faster).
set -euo pipefail

build=${1:-build/rel}
cores=${2:-2,3}
files=${3:-46810}
runs=${4:-2}
bench="$build/bench/bench_SyncScaleBench"

case "$files" in 500 | 2000 | 10000 | 46810) ;; *) echo "files: 500, 2000, 10000 or 46810" >&2; exit 2 ;; esac
[[ "$runs" =~ ^[1-9][0-9]*$ ]] || { echo "runs: a count of 1 or more" >&2; exit 2; }
[[ -x "$bench" ]] || { echo "no $bench: build the target bench_SyncScaleBench in Release" >&2; exit 2; }
for tool in rclone python3 curl taskset /usr/bin/time; do
  command -v "$tool" > /dev/null || { echo "$tool is missing (rclone: apt-get install rclone)" >&2; exit 2; }
done

work=$(mktemp -d /tmp/nbpeer-XXXXXX)
server=""
cleanup() {
  if [[ -n "$server" ]]; then kill "$server" 2> /dev/null || true; wait "$server" 2> /dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

export RCLONE_CONFIG="$work/rclone.conf" RCLONE_CACHE_DIR="$work/rclone-cache"
: > "$RCLONE_CONFIG"
results="$work/results"  # step tool run wall cpu rss server_cpu
: > "$results"

echo "tree: $files files, written to $work/tree"
"$bench" --write-peer-tree "$work/tree" "$files"
du -sb "$work/tree" | awk '{ printf "tree: %.2f GB\n", $1 / 1e9 }'

# --- the product -----------------------------------------------------------
echo "product: first sync down and up on cores $cores, $runs runs each (stderr in $work/product.stderr)"
taskset -c "$cores" "$bench" --benchmark_filter="BM_PeerTreeSync(Down|Up)/$files/" \
  --benchmark_repetitions="$runs" --benchmark_format=json --benchmark_out="$work/product.json" \
  > /dev/null 2> "$work/product.stderr"
python3 - "$work/product.json" >> "$results" <<'PY'
import json, sys
seen = {}
for r in json.load(open(sys.argv[1]))["benchmarks"]:
    if r.get("run_type", "iteration") != "iteration":
        continue
    name = r["name"].split("/")[0]
    if "error_message" in r:
        sys.exit(name + ": " + r["error_message"])
    step = "down" if name == "BM_PeerTreeSyncDown" else "up"
    seen[step] = seen.get(step, 0) + 1
    print(step, "product", seen[step], r["real_time"], r["client_cpu_s"], r["peak_rss_MiB"],
          r["fake_cpu_s"], r["log_bytes_per_file"], r["log_lines_per_file"], r["scan_pause_s"])
PY

# --- rclone ------------------------------------------------------------------
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
sftp_pass=side-by-side
sftp_remote=":sftp,host=127.0.0.1,port=$port,user=peer,pass=$(rclone obscure "$sftp_pass"):"

listening() {
  python3 -c 'import socket, sys; socket.create_connection(("127.0.0.1", int(sys.argv[1])), 1)' "$port" 2> /dev/null
}

# rclone serve <kind> <folder> [options...] on the cores, in the background.
serve() {
  local kind=$1 folder=$2
  shift 2
  taskset -c "$cores" rclone serve "$kind" "$folder" --addr "127.0.0.1:$port" "$@" 2> "$work/serve-$kind.log" &
  server=$!
  for _ in $(seq 200); do
    listening && return 0
    sleep 0.1
  done
  echo "rclone serve $kind did not start (see $work/serve-$kind.log)" >&2
  exit 1
}

# The server's CPU seconds (user + system) into $work/server-cpu; then it ends.
unserve() {
  python3 - "$server" > "$work/server-cpu" <<'PY'
import os, sys
fields = open(f"/proc/{sys.argv[1]}/stat").read().rsplit(")", 1)[1].split()
print((int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK"))
PY
  kill "$server"
  wait "$server" 2> /dev/null || true
  server=""
}

# One rclone copy on the cores: wall seconds, CPU seconds, peak resident MiB.
timed_copy() {
  /usr/bin/time -f "%e %U %S %M" -o "$work/time" taskset -c "$cores" rclone copy "$1" "$2"
  awk '{ printf "%s %.2f %.1f\n", $1, $2 + $3, $4 / 1024 }' "$work/time"
}

count_files() { find "$1" -type f | wc -l; }

# One step of rclone: <step> <label> <run> <server kind> <served folder>
# <source> <destination> <folder the files land in> [serve options...]
rclone_step() {
  local step=$1 label=$2 run=$3 kind=$4 served=$5 from=$6 to=$7 landed=$8
  shift 8
  serve "$kind" "$served" "$@"
  local copy
  if ! copy=$(timed_copy "$from" "$to" 2>> "$work/copy.log"); then
    tail -n 20 "$work/copy.log" >&2
    echo "rclone copy $step over $label failed" >&2
    exit 1
  fi
  unserve
  [[ $(count_files "$landed") == "$files" ]] || echo "warning: rclone $step over $label copied fewer files" >&2
  echo "$step $label $run $copy $(cat "$work/server-cpu")" >> "$results"
}

down_run() {  # <label> <run> <serve kind> <remote>
  rm -rf "$work/down"
  rclone_step down "$1" "$2" "$3" "$work/tree" "$4" "$work/down" "$work/down"
}

up_run() {  # <label> <run> <serve kind> <remote> [serve options...]
  local label=$1 run=$2 kind=$3 remote=$4
  shift 4
  rm -rf "$work/served"
  mkdir -p "$work/served"
  rclone_step up "$label" "$run" "$kind" "$work/served" "$work/tree" "$remote" "$work/served" "$@"
}

echo "rclone: copy down over :http: and up over :sftp: on cores $cores, $runs runs each"
for run in $(seq "$runs"); do
  down_run rclone:http "$run" http ":http,url='http://127.0.0.1:$port/':"
done
for run in $(seq "$runs"); do
  up_run rclone:sftp "$run" sftp "$sftp_remote" --user peer --pass "$sftp_pass"
done
if [[ "${NB_PEER_WEBDAV:-1}" != 0 ]]; then
  echo "rclone: the extra WebDAV rows, one run each"
  webdav=":webdav,url='http://127.0.0.1:$port':"
  down_run rclone:webdav 1 webdav "$webdav"
  up_run rclone:webdav 1 webdav "$webdav"
fi
rm -rf "$work/down" "$work/served"

python3 - "$results" "$files" <<'PY'
import sys
rows = [line.split() for line in open(sys.argv[1]) if line.strip()]
files = int(sys.argv[2])
print()
print(f"{'step':5} {'side':22} {'run':>3} {'wall s':>8} {'cpu s':>8} {'ms/file':>8} {'RSS MiB':>8}"
      f" {'server cpu s':>12} {'wall ratio':>10} {'cpu ratio':>9}")
for step, peer in (("down", "rclone:http"), ("up", "rclone:sftp")):
    peers = [r for r in rows if r[0] == step and r[1] == peer]
    best_wall = min((float(r[3]) for r in peers), default=None)
    best_cpu = min((float(r[4]) for r in peers), default=None)
    for r in (r for r in rows if r[0] == step):
        wall, cpu, rss, server = map(float, r[3:7])
        ratios = ""
        if r[1] == "product" and best_wall:
            ratios = f" {wall / best_wall:10.2f} {cpu / best_cpu:9.2f}"
        label = r[1] + (" (extra)" if r[1] == "rclone:webdav" else "")
        print(f"{step:5} {label:22} {r[2]:>3} {wall:8.1f} {cpu:8.1f} {cpu * 1000 / files:8.2f} {rss:8.1f}"
              f" {server:12.1f}{ratios}")
print("ratios: the product over the faster rclone run of the step over :http: (down) or :sftp: (up)")
print("server: the fake service for the product, rclone serve for rclone")
for r in rows:
    if r[1] == "product":
        print(f"product {r[0]} run {r[2]}: log {float(r[7]):.0f} bytes and {float(r[8]):.2f} lines per file,"
              f" scans slept {float(r[9]):.1f} s in their pauses")
PY
