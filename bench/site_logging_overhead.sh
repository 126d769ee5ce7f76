#!/usr/bin/env bash
# What the access log costs the request path: two sites of KyEngine in
# front of one nginx back end (a 1 KiB file), with the core layout of the
# reverse-proxy benchmark (each engine on the same 2 cores, pinned when the
# machine has at least 6), wrk with 64 keep-alive connections. One engine's
# default rule does not log (mode 0), the other's writes W3C records with
# all 22 fields to a file. The two take turns within each round; the
# figures are medians of the rounds. Prints both request rates, the CPU
# time each engine spent per request, and the ratios (target: logging keeps
# at least 0.9 of the rate without it). Not run in CI.
#
# Environment: BUILD_DIR (default build-bench), DURATION seconds per run
# (10), CONNECTIONS (64), ROUNDS (3).
WORK_PREFIX=ky-logbench
source "$(dirname "$0")/proxy_bench_common.sh"

need_tools wrk nginx python3 curl
build_engine

BACKEND_PORT=$(free_port)
start_backend_nginx "$BACKEND_PORT"

# One engine whose default rule has the given log settings (ini lines);
# sets ENGINE_PORT and ENGINE_PID.
start_site() {
  local name=$1 log_lines=$2
  local data="$WORK/$name"
  mkdir -p "$data" && chmod 700 "$data"
  ENGINE_PORT=$(free_port)
  printf '[AdminServer]\r\nIP=127.0.0.1\r\nPort=%s\r\nSecurePort=%s\r\n[ServerData]\r\nUserSetHTTPServerIP=127.0.0.1\r\nRunWebServerNextTime=0\r\nRunSecureWebServerNextTime=0\r\nCacheSize=0\r\nDiskCacheSize=0\r\n[Web Listeners]\r\nCount=1\r\n0=bench\r\n[Content Web Listeners]\r\nCount=0\r\n' \
    "$(free_port)" "$(free_port)" >"$data/Ky.ini"
  {
    printf '[ServerData]\r\nUserSetHTTPServerIP=127.0.0.1\r\nWebServerPort=%s\r\nSecureWebServerPort=%s\r\n' "$ENGINE_PORT" "$(free_port)"
    printf 'RunWebServerNextTime=1\r\nRunSecureWebServerNextTime=0\r\nServers=127.0.0.1:%s/*50*4097*128*0*0\r\n' "$BACKEND_PORT"
    printf '[HTTPServerData-bench]\r\nDomain Count=1\r\nDomain0=*://Default\r\nKeep-Alive Enabled=1\r\nKeep-Alive Timeout=300\r\n'
    printf '[HTTPServerData]\r\nTargetServers=http://127.0.0.1:%s/\r\n%s' "$BACKEND_PORT" "$log_lines"
  } >"$data/Ky - bench - 1.ini"
  start_pinned "$PROXY_CPUS" "$BUILD/bin/KyEngine" --data-dir "$data" >"$data/engine.out" 2>&1
  ENGINE_PID=$!
  PIDS+=("$ENGINE_PID")
  wait_port "$ENGINE_PORT"
  check_answer "engine $name" 1024 "http://127.0.0.1:$ENGINE_PORT/1k.bin"
}

# CPU time (user + system, clock ticks) a process has used so far.
cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }

fields=""
for i in $(seq 0 21); do fields+="LogField $i=1"$'\r\n'; done
start_site off 'HTTPLogMode=0\r\n'
OFF_PORT=$ENGINE_PORT OFF_PID=$ENGINE_PID
start_site on "HTTPLogMode=2"$'\r\n'"FileLoggingEnabled=1"$'\r\n'"HTTPLogFileELFF=$WORK/on/w3c.log"$'\r\n'"$fields"
ON_PORT=$ENGINE_PORT ON_PID=$ENGINE_PID

echo "cores: engines ${PROXY_CPUS:-unpinned}, back end ${BACKEND_CPUS:-unpinned}, wrk ${CLIENT_CPUS:-unpinned} ($WRK_THREADS threads); $CONNECTIONS connections, ${DURATION}s per run, $ROUNDS rounds"
for port in "$OFF_PORT" "$ON_PORT"; do  # warm-up
  pinned "$CLIENT_CPUS" wrk -t"$WRK_THREADS" -c"$CONNECTIONS" -d2s "http://127.0.0.1:$port/1k.bin" >/dev/null
done
declare -A RATE CPU
for round in $(seq "$ROUNDS"); do
  for mode in off on; do
    if [ "$mode" = off ]; then port=$OFF_PORT pid=$OFF_PID; else port=$ON_PORT pid=$ON_PID; fi
    before=$(cpu_ticks "$pid")
    read -r rps _ errors < <(wrk_run "http://127.0.0.1:$port/1k.bin")
    after=$(cpu_ticks "$pid")
    [ "$errors" -eq 0 ] || echo "warning: $errors failed requests with logging $mode" >&2
    cpu=$(python3 -c "print(f'{($after - $before) / $(getconf CLK_TCK) * 1e6 / ($rps * $DURATION):.2f}')")
    RATE[$mode]="${RATE[$mode]:-} $rps" CPU[$mode]="${CPU[$mode]:-} $cpu"
  done
done

lines=$(wc -l <"$WORK/on/w3c.log" 2>/dev/null || echo 0)
[ "$lines" -gt 0 ] || { echo "the logging engine wrote no W3C records" >&2; exit 1; }
off_rate=$(median ${RATE[off]}) on_rate=$(median ${RATE[on]})
off_cpu=$(median ${CPU[off]}) on_cpu=$(median ${CPU[on]})
echo "logging off:                  $off_rate requests/s, $off_cpu CPU us/request"
echo "all 22 W3C fields to a file:  $on_rate requests/s, $on_cpu CPU us/request ($lines records written)"
echo "ratio: $(ratio "$on_rate" "$off_rate") of the rate (target >= 0.90); CPU per request $(ratio "$on_cpu" "$off_cpu")x"
