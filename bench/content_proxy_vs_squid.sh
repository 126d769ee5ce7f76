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
#
# AUTH=basic: both proxies ask for Basic proxy credentials (Squid through
# basic_ncsa_auth, whose verdicts it keeps as it does by default) and wrk
# sends them; the engine runs a second instance without authentication
# ("ky-open") on the same cores, so the cost of the check shows.
# Targets: the engine with Basic >= 0.95x without, and >= 3.0x Squid's.
#
# CACHE=1: both proxies answer from their caches (the origin's file is fresh
# for an hour): the engine's cache at its defaults (256 MiB in memory, disk
# under the data folder), Squid's shared memory cache of 256 MiB; after the
# warm-up the origin is idle (its request count during the runs is
# printed). Target: hits/s >= 3.0x Squid's.
WORK_PREFIX=ky-cpbench
source "$(dirname "$0")/proxy_bench_common.sh"

need_tools wrk nginx python3 curl
install_if_missing squid squid
install_if_missing strace strace
build_engine

CACHE=${CACHE:-0}
ORIGIN_PORT=$(free_port)
if [ "$CACHE" = 1 ]; then
  start_backend_nginx "$ORIGIN_PORT" "access_log $WORK/backend/access.log; expires 1h;"
else
  start_backend_nginx "$ORIGIN_PORT"
fi
TARGET="http://127.0.0.1:$ORIGIN_PORT/1k.bin"

AUTH=${AUTH:-}
[ -z "$AUTH" ] || [ "$AUTH" = basic ] || { echo "AUTH is basic or empty" >&2; exit 1; }
BENCH_USER=bench BENCH_PASSWORD=bench-pass
PROXY_USER=()
[ "$AUTH" = basic ] && PROXY_USER=(-U "$BENCH_USER:$BENCH_PASSWORD")

# KyEngine: one content-proxy instance "cp" (with AUTH, asking for Basic,
# and "open" beside it without), keep-alive on, no site.
KY_PORT=$(free_port)
KY_OPEN_PORT=$(free_port)
KY_DATA="$WORK/ky"
mkdir -p "$KY_DATA" && chmod 700 "$KY_DATA"
INSTANCES='Count=1\r\n0=cp\r\n'
[ "$AUTH" = basic ] && INSTANCES='Count=2\r\n0=cp\r\n1=open\r\n'
KY_CACHE_LINES='CacheSize=0\r\nDiskCacheSize=0\r\n'
[ "$CACHE" = 1 ] && KY_CACHE_LINES=''
printf "[AdminServer]\r\nIP=127.0.0.1\r\nPort=%s\r\nSecurePort=%s\r\n[ServerData]\r\nUserSetHTTPServerIP=127.0.0.1\r\nRunWebServerNextTime=0\r\nRunSecureWebServerNextTime=0\r\n$KY_CACHE_LINES[Web Listeners]\r\nCount=0\r\n[Content Web Listeners]\r\n$INSTANCES" \
  "$(free_port)" "$(free_port)" >"$KY_DATA/Ky.ini"
instance_ini() {  # port, extra lines
  printf '[CProxyServerData]\r\nUserSetHTTPServerIP=127.0.0.1\r\nWebServerPort=%s\r\nRunWebServerNextTime=1\r\nKeep-Alive Enabled=1\r\nKeep-Alive Timeout=300\r\n%b' "$1" "$2"
}
if [ "$AUTH" = basic ]; then
  # The stored password is byte-complemented.
  instance_ini "$KY_PORT" "AuthType=1\r\nAuthUserData=$BENCH_USER*" >"$KY_DATA/Ky - cp - 1.ini"
  python3 -c "import sys; sys.stdout.buffer.write(bytes(0xFF ^ b for b in sys.argv[1].encode()) + b'\r\n')" \
    "$BENCH_PASSWORD" >>"$KY_DATA/Ky - cp - 1.ini"
  instance_ini "$KY_OPEN_PORT" "" >"$KY_DATA/Ky - open - 1.ini"
else
  instance_ini "$KY_PORT" "" >"$KY_DATA/Ky - cp - 1.ini"
fi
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
ACCESS="http_access allow all"
if [ "$AUTH" = basic ]; then
  printf '%s:%s\n' "$BENCH_USER" "$(openssl passwd -apr1 "$BENCH_PASSWORD")" >"$WORK/squid/passwd"
  chmod 644 "$WORK/squid/passwd"
  ACCESS="auth_param basic program /usr/lib/squid/basic_ncsa_auth $WORK/squid/passwd
auth_param basic children 2
auth_param basic realm bench
acl users proxy_auth REQUIRED
http_access allow users
http_access deny all"
fi
SQUID_CACHE="cache deny all
cache_mem 0 MB
memory_cache_shared off"
[ "$CACHE" = 1 ] && SQUID_CACHE="cache_mem 256 MB
memory_cache_shared on
maximum_object_size_in_memory 1 MB"
cat >"$WORK/squid/squid.conf" <<CONF
workers 2
http_port 127.0.0.1:$SQUID_PORT
$ACCESS
$SQUID_CACHE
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

ENTRIES=("ky:$KY_PORT" "squid:$SQUID_PORT")
[ "$AUTH" = basic ] && ENTRIES+=("ky-open:$KY_OPEN_PORT")
for entry in "${ENTRIES[@]}"; do
  port=${entry#*:}
  wait_port "$port"
  for _ in $(seq 50); do  # Squid's workers listen a moment after its port opens
    curl -s -o /dev/null --max-time 2 -x "http://127.0.0.1:$port" "${PROXY_USER[@]}" "$TARGET" && break
    sleep 0.1
  done
  check_answer "proxy on port $port" 1024 -x "http://127.0.0.1:$port" "${PROXY_USER[@]}" "$TARGET"
done

# wrk sends the absolute URI as its request target (and the credentials
# with AUTH, to every proxy alike).
cat >"$WORK/absolute.lua" <<LUA
wrk.path = "$TARGET"
wrk.headers["Host"] = "127.0.0.1:$ORIGIN_PORT"
LUA
if [ "$AUTH" = basic ]; then
  echo "wrk.headers[\"Proxy-Authorization\"] = \"Basic $(printf '%s:%s' "$BENCH_USER" "$BENCH_PASSWORD" | base64 -w0)\"" \
    >>"$WORK/absolute.lua"
fi

echo "cores: proxies ${PROXY_CPUS:-unpinned}, origin ${BACKEND_CPUS:-unpinned}, wrk ${CLIENT_CPUS:-unpinned} ($WRK_THREADS threads); $CONNECTIONS connections, ${DURATION}s per run"
echo "load before the runs: $(cut -d' ' -f1-3 /proc/loadavg)"

for entry in "${ENTRIES[@]}"; do  # warm-up
  port=${entry#*:}
  pinned "$CLIENT_CPUS" wrk -t"$WRK_THREADS" -c"$CONNECTIONS" -d2s -s "$WORK/absolute.lua" "http://127.0.0.1:$port" >/dev/null
done
origin_requests() { if [ "$CACHE" = 1 ]; then wc -l <"$WORK/backend/access.log"; else echo 0; fi; }
declare -A ORIGIN
# The proxies take turns within each round (a passing load on a shared
# machine falls on both); each figure is the median of the rounds.
declare -A RPS P99 ERR
for round in $(seq "$ROUNDS"); do
  for entry in "${ENTRIES[@]}"; do
    name=${entry%%:*} port=${entry#*:}
    before=$(origin_requests)
    read -r rps p99 errors < <(wrk_run -s "$WORK/absolute.lua" "http://127.0.0.1:$port")
    ORIGIN[$name]=$(( ${ORIGIN[$name]:-0} + $(origin_requests) - before ))
    RPS[$name]="${RPS[$name]:-} $rps" P99[$name]="${P99[$name]:-} $p99" ERR[$name]=$(( ${ERR[$name]:-0} + errors ))
  done
done
NAMES=("${ENTRIES[@]%%:*}")
echo "rounds (requests/s):"
for name in "${NAMES[@]}"; do
  echo "  $name:${RPS[$name]}"
  RPS[$name]=$(median ${RPS[$name]}) P99[$name]=$(median ${P99[$name]})
done
echo
printf '%-8s %14s %10s %8s\n' proxy "req/s" "p99 ms" errors
for name in "${NAMES[@]}"; do
  printf '%-8s %14s %10s %8s\n' "$name" "${RPS[$name]}" "${P99[$name]}" "${ERR[$name]}"
done
echo
echo "requests/s ky / squid: $(ratio "${RPS[ky]}" "${RPS[squid]}")  (target >= 3.00)"
if [ "$CACHE" = 1 ]; then
  for name in "${NAMES[@]}"; do echo "origin requests during the runs of $name: ${ORIGIN[$name]}"; done
fi
echo "p99        ky / squid: $(ratio "${P99[ky]}" "${P99[squid]}")"
if [ "$AUTH" = basic ]; then
  echo "requests/s ky with Basic / without: $(ratio "${RPS[ky]}" "${RPS[ky-open]}")  (target >= 0.95)"
fi

echo
read -r per requests < <(syscalls_per_request ky "$KY_PID" -s "$WORK/absolute.lua" "http://127.0.0.1:$KY_PORT")
echo "KyEngine system calls per request (strace -c -f, wrk -c16 -d3s): $per ($requests requests traced)"
SQUID_KIDS=$(pgrep -P "$SQUID_PID" | tr '\n' ' ')
read -r per requests < <(syscalls_per_request squid "$SQUID_KIDS" -s "$WORK/absolute.lua" "http://127.0.0.1:$SQUID_PORT")
echo "Squid system calls per request (its kids alike): $per ($requests requests traced)"
