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
#              idle, per table); tableflat, the same tables for FLAT_SECONDS with rounds that end (--strategy
#              mixed), the resident set per table sampled every FLAT_INTERVAL seconds into tableflat.csv
#              (whether a table's memory stays flat); sweep, the cost of live tables as their number grows: for each count of
#              server cores in SWEEP_CORES and each count of tables in SWEEP_TABLES, a fresh server on that
#              many cores (the first of SERVER_CORES) plays the tables (tables mode, SWEEP_TABLES_PER_CONN
#              tables to a connection) for SWEEP_SECONDS once all have joined. Over that window, from the
#              moment the server's console counts every table until a second before the tool stops: the p99
#              lateness of deal and turn notices (from the tool's report), the server's CPU time (utime +
#              stime of /proc/PID/stat) in microseconds per table per second, its resident set at the end in
#              bytes per table, and the share of their cores that the server and the tool kept busy. One line
#              per point in sweep.csv in the results directory; a point that cannot be driven (too few file
#              descriptors for its connections, joins not done in time, connections lost, the tool's report
#              not ok) is a line with its figures left empty and the reason in "status". Then gnuplot
#              (tools/load/sweep_charts.gp) draws sweep-lateness.png and sweep-cost.png next to it.
# Environment: SERVER_CORES (default 0-5), TOOL_CORES (default 6-14), TOOL_THREADS (default 9),
#   TABLE_CONNS (default "100 500 1000 2000 4000"; each joins 10 tables), TABLES_SECONDS (default 45),
#   FLAT_SECONDS (default 1800), FLAT_INTERVAL (default 60),
#   NICE (default -10 when run as root, else 0): the priority of the measured processes, so that other work on
#   a shared machine disturbs them less.
#   sweep: SWEEP_CORES (default "1 2 4"), SWEEP_TABLES (default "1000 5000 10000 25000 50000 100000 200000"),
#   SWEEP_SECONDS (default 30), SWEEP_TABLES_PER_CONN (default 10), SWEEP_RAMP (the seconds over which a
#   point's connections open, evenly, whatever their number; default 10), SWEEP_COUNT_AFTER (the lateness
#   counts the steps that begin this many seconds after the last join, so that a point measures its tables
#   at play, not the joins; default 5), SWEEP_DOCS (1: copy sweep.csv and
#   the two charts into docs/ as well; default 0).
# Example: SERVER_CORES=8-11 TOOL_CORES=0-7 TOOL_THREADS=8 SWEEP_SECONDS=30 SWEEP_DOCS=1 \
#   tools/load/measure.sh build/default sweep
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
flat_seconds=${FLAT_SECONDS:-1800}
flat_interval=${FLAT_INTERVAL:-60}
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
console_port=$(free_port)

root=$out/deploy
mkdir -p "$root/bin/conf" "$root/bin/client_msg" "$root/logs"
cp -r "$repo/bin/gamedata" "$root/bin/"
# write_conf [CONSOLE_PORT]: the deployment's server.json, with the operator console on that port (default
# none). MaxConnNum leaves room above the 20,000 connections of the sweep's largest point.
write_conf() {
  cat >"$root/bin/conf/server.json" <<JSON
{"LogLevel": "release", "LogPath": "$root/logs", "WSAddr": "127.0.0.1:$ws_port", "TCPAddr": "127.0.0.1:$tcp_port",
 "MaxConnNum": 30000, "ConsolePort": ${1:-0}}
JSON
}
write_conf

pid=
wait_port() {
  for _ in $(seq 200); do
    (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null && return 0
    sleep 0.05
  done
  echo "nothing listens on $1" >&2
  return 1
}
# start_server [CORES]: on SERVER_CORES unless told.
start_server() {
  (pin "${1:-$server_cores}" "$build/teenpatti-server" --root "$root" >"$out/server.out" 2>&1) &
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
tool_pid=
trap '[[ -n $pid ]] && kill -KILL $pid 2>/dev/null; [[ -n $tool_pid ]] && kill -KILL $tool_pid 2>/dev/null
true' EXIT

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

# The sweep's helpers.
sweep_cores=${SWEEP_CORES:-1 2 4}
sweep_tables=${SWEEP_TABLES:-1000 5000 10000 25000 50000 100000 200000}
sweep_seconds=${SWEEP_SECONDS:-30}
sweep_per_conn=${SWEEP_TABLES_PER_CONN:-10}
sweep_ramp=${SWEEP_RAMP:-10}
sweep_count_after=${SWEEP_COUNT_AFTER:-5}
sweep_docs=${SWEEP_DOCS:-0}
sweep_csv=$out/sweep.csv
clk_tck=$(getconf CLK_TCK)
# cpu_list LIST: the cores of a taskset list such as 0-2,5, one a line.
cpu_list() {
  local piece pieces
  IFS=, read -ra pieces <<<"$1"
  for piece in "${pieces[@]}"; do
    if [[ $piece == *-* ]]; then seq "${piece%-*}" "${piece#*-}"; else echo "$piece"; fi
  done
}
# cpu_ticks PID: the CPU time of PID, all its threads, so far (utime + stime), in clock ticks.
cpu_ticks() {
  local stat
  stat=$(cat "/proc/$1/stat")
  # shellcheck disable=SC2086  # the fields after the command's name, split on purpose
  set -- ${stat##*") "}
  echo $((${12} + ${13}))
}
# running PID: PID is alive (a child that has exited but not been waited for is not).
running() {
  local stat
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
  stat=${stat##*") "}
  [[ ${stat%% *} != Z ]]
}
now() { date +%s.%N; }
# wait_tables TABLES TOOL_PID SECONDS: asks the console for the rooms the server holds, every quarter of a
# second, until they are TABLES (status 0), the tool has ended (1) or SECONDS have passed (2).
wait_tables() {
  /usr/bin/python3 - "$console_port" "$@" <<'PY'
import re, socket, sys, time
port, want, tool, limit = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3]), float(sys.argv[4])
end = time.monotonic() + limit
prompt = b"teenpatti> "
rooms = re.compile(rb"tables: *(\d+) rooms")

def running():
    try:
        stat = open(f"/proc/{tool}/stat").read()
    except OSError:
        return False
    return stat.rsplit(") ", 1)[1][:1] != "Z"

def until_prompt(sock, buf):
    while prompt not in buf:
        chunk = sock.recv(65536)
        if not chunk:
            raise ConnectionError("console closed")
        buf += chunk
    text, _, rest = buf.partition(prompt)
    return text, rest

sock = None
buf = b""
while time.monotonic() < end:
    if not running():
        sys.exit(1)
    try:
        if sock is None:
            sock = socket.create_connection(("127.0.0.1", port), timeout=5)
            _, buf = until_prompt(sock, b"")
        sock.sendall(b"status\n")
        text, buf = until_prompt(sock, buf)
        m = rooms.search(text)
        if m and int(m.group(1)) >= want:
            sock.sendall(b"quit\n")
            sys.exit(0)
    except OSError:
        if sock is not None:
            sock.close()
        sock, buf = None, b""
    time.sleep(0.25)
sys.exit(2)
PY
}
sweep_header=cores,tables,connections,deal_p99_ms,turn_p99_ms,cpu_us_per_table_s,rss_bytes_per_table
sweep_header+=,server_cpu_busy,tool_cpu_busy,rss_bytes,rss_rest_bytes,window_s,status
# sweep_point CORES_N CORES TABLES: one point of the sweep, a line of sweep.csv; CORES empty when SERVER_CORES
# has fewer than CORES_N.
sweep_point() {
  local n=$1 cores=$2 tables=$3
  local conns=$(((tables + sweep_per_conn - 1) / sweep_per_conn))
  tables=$((conns * sweep_per_conn))
  local label="sweep cores=$n tables=$tables"
  local status=ok t0='' t1='' c0='' c1='' k0='' k1='' rss='' rest=''
  echo "--- $label: $conns connections x $sweep_per_conn tables, server on cores $cores"
  local fds
  fds=$(ulimit -n)
  # Standard input, output and error besides a descriptor per connection, in the tool and in the server.
  if [[ -z $cores ]]; then
    status="SERVER_CORES $server_cores has fewer than $n cores"
  elif ((conns + 3 > fds)); then
    status="$conns connections need more descriptors than the limit of $fds (ulimit -Hn)"
  else
    start_server "$cores"
    rest=$(rss_bytes "$pid")
    # The connections open evenly over the ramp, so that the tables' rounds are as spread out in time at
    # every point; a minute beyond it for the last joins to be answered.
    local rate timeout
    rate=$(awk -v c="$conns" -v r="$sweep_ramp" 'BEGIN {printf "%.3f", (r > 0 ? c / r : 0)}')
    timeout=$(awk -v r="$sweep_ramp" 'BEGIN {printf "%d", r + 60}')
    local started=$SECONDS
    rm -f "$out/sweep.report"
    (pin "$tool_cores" "$build/teenpatti-load" tables --port "$ws_port" -c "$conns" \
      --tables-per-conn "$sweep_per_conn" --strategy mixed --rate "$rate" -d "$sweep_seconds" \
      --timeout "$timeout" --count-after "$sweep_count_after" -t "$tool_threads" --json --quiet \
      >"$out/sweep.report" 2>"$out/sweep.err") &
    tool_pid=$!
    local waited=0
    wait_tables "$tables" "$tool_pid" "$timeout" || waited=$?
    if ((waited == 0)); then
      # The window: from all tables held until a second before the tool stops playing them.
      t0=$(now)
      c0=$(cpu_ticks "$pid")
      k0=$(cpu_ticks "$tool_pid")
      local until
      until=$(awk -v t="$t0" -v d="$sweep_seconds" 'BEGIN {printf "%.3f", t + (d > 2 ? d - 1 : d / 2)}')
      while running "$tool_pid" && awk -v u="$until" -v t="$(now)" 'BEGIN {exit !(t < u)}'; do sleep 0.2; done
      if running "$tool_pid"; then
        t1=$(now)
        c1=$(cpu_ticks "$pid")
        k1=$(cpu_ticks "$tool_pid")
        rss=$(rss_bytes "$pid")
      else
        status="the tool ended before the window did"
      fi
    elif ((waited == 1)); then
      status="the tool ended before the server held all $tables tables"
    else
      status="the server did not hold all $tables tables within $timeout s"
    fi
    local deadline=$((started + timeout + sweep_seconds + 60))
    while running "$tool_pid" && ((SECONDS < deadline)); do sleep 0.5; done
    if running "$tool_pid"; then
      status="the tool did not end within $((deadline - started)) s"
      kill -INT "$tool_pid"
      sleep 5
      kill -KILL "$tool_pid" 2>/dev/null || true
    fi
    wait "$tool_pid" || true
    tool_pid=
    # An overloaded server may take long to let 20,000 connections go: a minute, then it is killed.
    kill -INT "$pid"
    local stopping=$((SECONDS + 60))
    while running "$pid" && ((SECONDS < stopping)); do sleep 0.2; done
    if running "$pid"; then
      echo "the server did not stop within 60 s of SIGINT: killed" >&2
      kill -KILL "$pid" 2>/dev/null || true
    fi
    wait "$pid" || true
    pid=
  fi
  /usr/bin/python3 - "$sweep_csv" "$sweep_header" "$results" "$label" "$n" "$tables" "$conns" "$status" \
    "$clk_tck" "$(taskset -c "$tool_cores" nproc)" "$out/sweep.report" "$t0" "$t1" "$c0" "$c1" "$k0" "$k1" \
    "$rss" "$rest" <<'PY'
import csv, json, sys
(csv_path, header, results, label, n, tables, conns, status, tck, tool_n, report_path, t0, t1, c0, c1, k0, k1,
 rss, rest) = sys.argv[1:]
n, tables, conns, tck, tool_n = int(n), int(tables), int(conns), int(tck), int(tool_n)
report = {}
if rest:
    try:
        report = json.loads(open(report_path).read())
    except (OSError, ValueError):
        if status == "ok":
            status = "no report from the tool"
if status == "ok" and not report.get("ok"):
    status = "the tool's report is not ok: " + str(report.get("error"))
row = {"cores": n, "tables": tables, "connections": conns}
record = {"label": label, "sweep": dict(row), "status": status}
if status == "ok":
    late = report["lateness_ms"]
    window = float(t1) - float(t0)
    cpu_s = (int(c1) - int(c0)) / tck
    row.update({
        "deal_p99_ms": round(late["deal"]["p99"], 3),
        "turn_p99_ms": round(late["turn"]["p99"], 3),
        "cpu_us_per_table_s": round(cpu_s * 1e6 / window / tables, 3),
        "rss_bytes_per_table": round(int(rss) / tables),
        "server_cpu_busy": round(cpu_s / window / n, 3),
        "tool_cpu_busy": round((int(k1) - int(k0)) / tck / window / tool_n, 3),
        "rss_bytes": int(rss),
        "rss_rest_bytes": int(rest),
        "window_s": round(window, 3),
    })
    record["sweep"] = dict(row)
    record["report"] = report
elif report:
    record["report"] = report
# One line: no separator or line break inside the reason.
row["status"] = " ".join(status.replace(",", ";").split())
header = header.split(",")
with open(csv_path, "a", newline="") as f:
    csv.DictWriter(f, fieldnames=header, lineterminator="\n").writerow(row)
print(",".join(str(row.get(h, "")) for h in header))
open(results, "a").write(json.dumps(record) + "\n")
PY
}
# sweep_charts: the charts of sweep.csv next to it, and in docs/ with SWEEP_DOCS=1.
sweep_charts() {
  rm -f "$out/sweep-lateness.png" "$out/sweep-cost.png"
  gnuplot -e "csv='$sweep_csv'; outdir='$out'; countAfter=$sweep_count_after" "$repo/tools/load/sweep_charts.gp"
  [[ -s $out/sweep-cost.png ]] || return 0
  echo "charts in $out/sweep-lateness.png and $out/sweep-cost.png"
  if [[ $sweep_docs == 1 ]]; then
    cp "$sweep_csv" "$out/sweep-lateness.png" "$out/sweep-cost.png" "$repo/docs/"
    echo "copied sweep.csv, sweep-lateness.png and sweep-cost.png into $repo/docs"
  fi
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
    tableflat)
      start_server
      run "tableflat idle c=2000" idle --port "$ws_port" -c 2000 -d 10 --inflight 200 --pid "$pid"
      stop
      per_conn=$(/usr/bin/python3 -c '
import json, sys
for line in open(sys.argv[1]):
    r = json.loads(line)
    if r["label"] == "tableflat idle c=2000":
        print(r["bytes_per_connection"])' "$results")
      start_server
      rest=$(rss_bytes "$pid")
      flat_csv=$out/tableflat.csv
      echo "seconds,rss_bytes,bytes_per_table" >"$flat_csv"
      (
        for ((t = flat_interval; t < flat_seconds; t += flat_interval)); do
          sleep "$flat_interval"
          rss=$(rss_bytes "$pid") || break
          echo "$t,$rss,$(((rss - rest - per_conn * 2000) / 20000))" >>"$flat_csv"
        done
      ) &
      sampler=$!
      run "tableflat tables c=2000 x10" tables --port "$ws_port" -c 2000 --tables-per-conn 10 --strategy mixed \
        --rate 1000 -d "$flat_seconds" --timeout 120
      kill "$sampler" 2>/dev/null || true
      stop
      echo "resident set per table over the run in $flat_csv:"
      cat "$flat_csv"
      ;;
    sweep)
      command -v gnuplot >/dev/null || { echo "sweep draws its charts with gnuplot: run scripts/setup" >&2; exit 2; }
      mapfile -t all_cores < <(cpu_list "$server_cores")
      echo "$sweep_header" >"$sweep_csv"
      write_conf "$console_port"
      for n in $sweep_cores; do
        cores=
        ((n <= ${#all_cores[@]})) && cores=$(IFS=,; echo "${all_cores[*]:0:n}")
        for tables in $sweep_tables; do
          sweep_point "$n" "$cores" "$tables"
        done
      done
      write_conf
      echo "sweep in $sweep_csv:"
      cat "$sweep_csv"
      sweep_charts
      ;;
    *)
      echo "unknown phase $phase" >&2
      exit 2
      ;;
  esac
done
echo "results in $results"
