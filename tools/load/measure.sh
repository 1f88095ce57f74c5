#!/usr/bin/env bash
# Measures the figures of docs/performance.md: the server (LogLevel release, in a temporary deployment) and
# echo_server, the bare reference, one after the other on the same cores, driven by teenpatti-load pinned to
# the other cores. Each result is one JSON line (the tool's --json report with a "label" added) in
# results.jsonl under a new directory in /tmp, named at the start.
#
# Usage: tools/load/measure.sh [BUILD_DIR] [PHASE...]
#   BUILD_DIR  default build/default (RelWithDebInfo); it must hold teenpatti-server, teenpatti-load, echo_server
#   PHASE      heartbeat logins idle tables (default: all four); tablemem, the memory of a live table (the
#              resident set of 2,000 connections at 10 tables each, 35 s into play, less the same connections
#              idle, per table)
# Environment: SERVER_CORES (default 0-5), TOOL_CORES (default 6-14), TOOL_THREADS (default 9),
#   TABLE_CONNS (default "100 500 1000 2000 4000"; each joins 10 tables), TABLES_SECONDS (default 45),
#   NICE (default -10 when run as root, else 0): the priority of the measured processes, so that other work on
#   a shared machine disturbs them less.
set -euo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$repo/build/default}" && pwd)
shift || true
phases=("$@")
((${#phases[@]} == 0)) && phases=(heartbeat logins idle tables)

server_cores=${SERVER_CORES:-0-5}
tool_cores=${TOOL_CORES:-6-14}
tool_threads=${TOOL_THREADS:-9}
table_conns=${TABLE_CONNS:-100 500 1000 2000 4000}
tables_seconds=${TABLES_SECONDS:-45}
nice_level=${NICE:-$(( $(id -u) == 0 ? -10 : 0 ))}
# pin CORES CMD...: runs CMD at that priority on those cores, as this very process (so $! is CMD's pid).
pin() {
  local cores=$1
  shift
  exec nice -n "$nice_level" taskset -c "$cores" "$@"
}
# One io_context per core given to the servers.
server_threads=$(taskset -c "$server_cores" nproc)

out=$(mktemp -d /tmp/tp_measure.XXXXXX)
results=$out/results.jsonl
echo "results in $results (server cores $server_cores, tool cores $tool_cores, $tool_threads tool threads, nice $nice_level)"
ulimit -n "$(ulimit -Hn)"

free_port() { /usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
ws_port=$(free_port)
tcp_port=$(free_port)
ref_ws_port=$(free_port)
ref_tcp_port=$(free_port)

root=$out/deploy
mkdir -p "$root/bin/conf" "$root/bin/client_msg" "$root/logs"
cp -r "$repo/bin/gamedata" "$root/bin/"
cat >"$root/bin/conf/server.json" <<JSON
{"LogLevel": "release", "LogPath": "$root/logs", "WSAddr": "127.0.0.1:$ws_port", "TCPAddr": "127.0.0.1:$tcp_port",
 "MaxConnNum": 20000, "ConsolePort": 0}
JSON

pid=
wait_port() {
  for _ in $(seq 200); do
    (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null && return 0
    sleep 0.05
  done
  echo "nothing listens on $1" >&2
  return 1
}
start_server() {
  (pin "$server_cores" "$build/teenpatti-server" --root "$root" >"$out/server.out" 2>&1) &
  pid=$!
  wait_port "$ws_port"
  wait_port "$tcp_port"
}
start_reference() {
  (pin "$server_cores" "$build/echo_server" --ws "127.0.0.1:$ref_ws_port" --tcp "127.0.0.1:$ref_tcp_port" \
    -t "$server_threads" >"$out/echo.out" 2>&1) &
  pid=$!
  wait_port "$ref_ws_port"
}
rss_bytes() { awk '/^VmRSS:/ {print $2 * 1024}' "/proc/$1/status"; }
stop() {
  kill -INT "$pid"
  wait "$pid" || true
  pid=
}
trap '[[ -n $pid ]] && kill -KILL $pid 2>/dev/null; true' EXIT

# run LABEL ARGS...: one tool run, its report appended to results.jsonl with the label.
run() {
  local label=$1
  shift
  echo "--- $label: teenpatti-load $*"
  local report
  report=$(pin "$tool_cores" "$build/teenpatti-load" "$@" -t "$tool_threads" --json --quiet) || true
  echo "$report"
  /usr/bin/python3 -c 'import json,sys; r=json.loads(sys.argv[2]); r["label"]=sys.argv[1]; print(json.dumps(r))' \
    "$label" "$report" >>"$results"
}

for phase in "${phases[@]}"; do
  case $phase in
    heartbeat)
      for c in 1 100 1000; do
        start_server
        run "heartbeat ours ws c=$c" heartbeat --port "$ws_port" -c "$c" -d 10 --warmup 2
        stop
        start_reference
        run "heartbeat ref ws c=$c" heartbeat --port "$ref_ws_port" -c "$c" -d 10 --warmup 2
        stop
      done
      start_server
      run "heartbeat ours tcp c=1000" heartbeat --tcp --port "$tcp_port" -c 1000 -d 10 --warmup 2
      stop
      start_reference
      run "heartbeat ref tcp c=1000" heartbeat --tcp --port "$ref_tcp_port" -c 1000 -d 10 --warmup 2
      stop
      ;;
    logins)
      start_server
      run "logins ours c=5000" logins --port "$ws_port" -c 5000 --inflight 200
      stop
      start_reference
      run "logins ref c=5000" logins --port "$ref_ws_port" -c 5000 --inflight 200
      stop
      ;;
    idle)
      start_server
      run "idle ours c=5000" idle --port "$ws_port" -c 5000 -d 10 --inflight 200 --pid "$pid"
      stop
      start_reference
      run "idle ref c=5000" idle --port "$ref_ws_port" -c 5000 -d 10 --inflight 200 --pid "$pid"
      stop
      ;;
    tables)
      for c in $table_conns; do
        start_server
        run "tables ours c=$c x10" tables --port "$ws_port" -c "$c" --tables-per-conn 10 --strategy mixed \
          --rate 500 -d "$tables_seconds" --timeout 120
        stop
      done
      ;;
    tablemem)
      start_server
      run "tablemem idle c=2000" idle --port "$ws_port" -c 2000 -d 10 --inflight 200 --pid "$pid"
      stop
      start_server
      rest=$(rss_bytes "$pid")
      (sleep 35 && rss_bytes "$pid" >"$out/tables_rss") &
      run "tablemem tables c=2000 x10" tables --port "$ws_port" -c 2000 --tables-per-conn 10 --rate 1000 -d 40 \
        --timeout 120
      wait $!
      stop
      /usr/bin/python3 -c '
import json, sys
results, rest, playing = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
reports = {}
for line in open(results):
    r = json.loads(line)
    reports[r["label"]] = r
per_conn = reports["tablemem idle c=2000"]["bytes_per_connection"]
r = {"label": "tablemem", "rss_rest_bytes": rest, "rss_playing_bytes": playing, "idle_bytes_per_connection": per_conn,
     "bytes_per_table": round((playing - rest - per_conn * 2000) / 20000)}
print(json.dumps(r))
open(results, "a").write(json.dumps(r) + "\n")' "$results" "$rest" "$(cat "$out/tables_rss")"
      ;;
    *)
      echo "unknown phase $phase" >&2
      exit 2
      ;;
  esac
done
echo "results in $results"
