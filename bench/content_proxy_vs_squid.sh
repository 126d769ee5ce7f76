#!/usr/bin/env bash
# A content proxy (forward proxy) of KyEngine against Squid (2 workers, no
# caching), side by side in one run: each proxy on the same 2 cores (pinned
# when the machine has at least 6), an nginx origin on 2 other cores
# serving a 1 KiB file, wrk with 64 keep-alive connections on the rest
# sending absolute-URI requests through the proxy. Prints requests/s and
# p99 latency of both, the ratio, and the engine's system calls per request
# (strace -c -f over a bounded run). Squid and strace are installed when
# missing. Not run in CI.
#
# Environment: BUILD_DIR (default build-bench), DURATION seconds per run
# (10), CONNECTIONS (64), ROUNDS (3; the figures are medians).
# Target: requests/s >= 3.0x Squid's.
WORK_PREFIX=ky-cpbench
source "$(dirname "$0")/proxy_bench_common.sh"

need_tools wrk nginx python3 curl
install_if_missing squid squid
install_if_missing strace strace
build_engine

ORIGIN_PORT=$(free_port)
start_backend_nginx "$ORIGIN_PORT"
TARGET="http://127.0.0.1:$ORIGIN_PORT/1k.bin"

# KyEngine: one content-proxy instance, keep-alive on, no site.
KY_PORT=$(free_port)
KY_DATA="$WORK/ky"
mkdir -p "$KY_DATA" && chmod 700 "$KY_DATA"
printf '[AdminServer]\r\nIP=127.0.0.1\r\nPort=%s\r\nSecurePort=%s\r\n[ServerData]\r\nUserSetHTTPServerIP=127.0.0.1\r\nRunWebServerNextTime=0\r\nRunSecureWebServerNextTime=0\r\nCacheSize=0\r\nDiskCacheSize=0\r\n[Web Listeners]\r\nCount=0\r\n[Content Web Listeners]\r\nCount=1\r\n0=cp\r\n' \
  "$(free_port)" "$(free_port)" >"$KY_DATA/Ky.ini"
printf '[CProxyServerData]\r\nUserSetHTTPServerIP=127.0.0.1\r\nWebServerPort=%s\r\nRunWebServerNextTime=1\r\nKeep-Alive Enabled=1\r\nKeep-Alive Timeout=300\r\n' \
  "$KY_PORT" >"$KY_DATA/Ky - cp - 1.ini"
start_pinned "$PROXY_CPUS" "$BUILD/bin/KyEngine" --data-dir "$KY_DATA" >"$KY_DATA/engine.out" 2>&1
KY_PID=$!
PIDS+=("$KY_PID")

# Squid: 2 workers, nothing cached (no cache_dir, no memory cache), no
# access log; its own service name so that its shared memory and sockets
# cannot meet another Squid's.
SQUID_PORT=$(free_port)
mkdir -p "$WORK/squid"
chown proxy "$WORK/squid" 2>/dev/null || chmod 777 "$WORK/squid"
mkdir -p /run/squid && chown proxy /run/squid 2>/dev/null || true  # its workers' coordination sockets
cat >"$WORK/squid/squid.conf" <<CONF
workers 2
http_port 127.0.0.1:$SQUID_PORT
http_access allow all
cache deny all
cache_mem 0 MB
memory_cache_shared off
access_log none
cache_store_log none
cache_log $WORK/squid/cache.log
pid_filename $WORK/squid/squid.pid
coredump_dir $WORK/squid
shutdown_lifetime 1 seconds
client_persistent_connections on
server_persistent_connections on
max_filedescriptors 16384
CONF
start_pinned "$PROXY_CPUS" squid -f "$WORK/squid/squid.conf" --foreground -n "kybench$$"
SQUID_PID=$!
PIDS+=("$SQUID_PID")

for port in "$KY_PORT" "$SQUID_PORT"; do
  wait_port "$port"
  for _ in $(seq 50); do  # Squid's workers listen a moment after its port opens
    curl -s -o /dev/null --max-time 2 -x "http://127.0.0.1:$port" "$TARGET" && break
    sleep 0.1
  done
  check_answer "proxy on port $port" 1024 -x "http://127.0.0.1:$port" "$TARGET"
done

# wrk sends the absolute URI as its request target.
cat >"$WORK/absolute.lua" <<LUA
wrk.path = "$TARGET"
wrk.headers["Host"] = "127.0.0.1:$ORIGIN_PORT"
LUA

echo "cores: proxies ${PROXY_CPUS:-unpinned}, origin ${BACKEND_CPUS:-unpinned}, wrk ${CLIENT_CPUS:-unpinned} ($WRK_THREADS threads); $CONNECTIONS connections, ${DURATION}s per run"
echo "load before the runs: $(cut -d' ' -f1-3 /proc/loadavg)"

for port in "$KY_PORT" "$SQUID_PORT"; do  # warm-up
  pinned "$CLIENT_CPUS" wrk -t"$WRK_THREADS" -c"$CONNECTIONS" -d2s -s "$WORK/absolute.lua" "http://127.0.0.1:$port" >/dev/null
done
# The proxies take turns within each round (a passing load on a shared
# machine falls on both); each figure is the median of the rounds.
declare -A RPS P99 ERR
for round in $(seq "$ROUNDS"); do
  for entry in "ky:$KY_PORT" "squid:$SQUID_PORT"; do
    name=${entry%%:*} port=${entry#*:}
    read -r rps p99 errors < <(wrk_run -s "$WORK/absolute.lua" "http://127.0.0.1:$port")
    RPS[$name]="${RPS[$name]:-} $rps" P99[$name]="${P99[$name]:-} $p99" ERR[$name]=$(( ${ERR[$name]:-0} + errors ))
  done
done
echo "rounds (requests/s):"
for name in ky squid; do
  echo "  $name:${RPS[$name]}"
  RPS[$name]=$(median ${RPS[$name]}) P99[$name]=$(median ${P99[$name]})
done
echo
printf '%-8s %14s %10s %8s\n' proxy "req/s" "p99 ms" errors
for name in ky squid; do
  printf '%-8s %14s %10s %8s\n' "$name" "${RPS[$name]}" "${P99[$name]}" "${ERR[$name]}"
done
echo
echo "requests/s ky / squid: $(ratio "${RPS[ky]}" "${RPS[squid]}")  (target >= 3.00)"
echo "p99        ky / squid: $(ratio "${P99[ky]}" "${P99[squid]}")"

echo
read -r per requests < <(syscalls_per_request ky "$KY_PID" -s "$WORK/absolute.lua" "http://127.0.0.1:$KY_PORT")
echo "KyEngine system calls per request (strace -c -f, wrk -c16 -d3s): $per ($requests requests traced)"
