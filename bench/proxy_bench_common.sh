# Shared by the proxy benchmarks (sourced, not run): work folder and
# cleanup, core layout, ports, an nginx serving the test files, wrk runs
# parsed into numbers, and syscall counting with strace.
#
# The caller sets WORK_PREFIX before sourcing, and may set BUILD_DIR,
# KY_ENGINE, DURATION, CONNECTIONS, ROUNDS and BACKEND_SCHEME (http, or
# https: the back-end nginx speaks TLS only, with a certificate for
# 127.0.0.1 made for the run, which the engine verifies).
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD=${BUILD_DIR:-$ROOT/build-bench}
DURATION=${DURATION:-10}
CONNECTIONS=${CONNECTIONS:-64}
ROUNDS=${ROUNDS:-3}
BACKEND_SCHEME=${BACKEND_SCHEME:-http}
WORK=$(mktemp -d "/tmp/${WORK_PREFIX:-ky-proxybench}.XXXXXX")
chmod 755 "$WORK"  # nginx's and squid's workers drop root and read files here
PIDS=()

cleanup() {
  local pid
  for pid in "${PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$WORK"
}
trap cleanup EXIT

ulimit -n 65536 2>/dev/null || ulimit -n "$(ulimit -Hn)"

need_tools() {
  local tool
  for tool in "$@"; do
    command -v "$tool" >/dev/null || { echo "needs $tool" >&2; exit 1; }
  done
}

# Installs the Debian packages named when their program is missing: the
# comparison servers are needed only here, never by the build.
install_if_missing() {
  local program=$1
  shift
  command -v "$program" >/dev/null && return 0
  echo "installing $*" >&2
  DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=300 install -y -qq --no-install-recommends "$@" >/dev/null
}

# KY_ENGINE names a KyEngine built already, in a folder bin/ (a before and
# after comparison); otherwise the Release build in BUILD is made.
build_engine() {
  if [ -n "${KY_ENGINE:-}" ]; then
    BUILD=$(cd "$(dirname "$KY_ENGINE")/.." && pwd)
    return
  fi
  cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKY_BENCH=ON -DKY_TESTS=OFF -DKY_GUI=OFF >/dev/null
  cmake --build "$BUILD" -j4 --target KyEngine >/dev/null
}

# Core layout over the cores this script may use (taskset -c 2-7 keeps a
# run off cores 0 and 1): the proxy under test on 2 of them, the back end on
# 2 others, wrk on up to 4 more; unpinned when fewer than 6 are allowed.
PROXY_CPUS="" BACKEND_CPUS="" CLIENT_CPUS="" WRK_THREADS=2
read -r -a ALLOWED_CPUS < <(python3 -c 'import os; print(*sorted(os.sched_getaffinity(0)))')
if [ "${#ALLOWED_CPUS[@]}" -ge 6 ]; then
  PROXY_CPUS=${ALLOWED_CPUS[0]},${ALLOWED_CPUS[1]}
  BACKEND_CPUS=${ALLOWED_CPUS[2]},${ALLOWED_CPUS[3]}
  CLIENT_LIST=("${ALLOWED_CPUS[@]:4:4}")
  CLIENT_CPUS=$(IFS=,; echo "${CLIENT_LIST[*]}")
  WRK_THREADS=${#CLIENT_LIST[@]}
fi

# In the background under its own pid (so that kill reaches the server).
start_pinned() {
  local cpus=$1
  shift
  if [ -n "$cpus" ]; then (exec taskset -c "$cpus" "$@") & else ("$@") & fi
}
pinned() {
  local cpus=$1
  shift
  if [ -n "$cpus" ]; then taskset -c "$cpus" "$@"; else "$@"; fi
}
free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}
wait_port() {
  for _ in $(seq 200); do
    if python3 -c "import socket,sys; socket.create_connection(('127.0.0.1',$1),0.2)" 2>/dev/null; then return 0; fi
    sleep 0.05
  done
  echo "server on port $1 did not start" >&2
  exit 1
}

# The back end's self-signed certificate for 127.0.0.1 (EC P-256), made
# once per run: $WORK/tls/backend.pem and backend.key.
backend_certificate() {
  [ -s "$WORK/tls/backend.pem" ] && return 0
  mkdir -p "$WORK/tls"
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj /CN=127.0.0.1 \
    -addext subjectAltName=IP:127.0.0.1 -keyout "$WORK/tls/backend.key" -out "$WORK/tls/backend.pem" 2>/dev/null
  chmod 644 "$WORK/tls/backend.key" "$WORK/tls/backend.pem"
}

# The engine's view of the back end on port $1 under BACKEND_SCHEME: its
# rule target, and its connection settings (TLS verified against the back
# end's certificate; empty for http).
ky_backend_target() {
  if [ "$BACKEND_SCHEME" = https ]; then echo "ssl://127.0.0.1:$1/"; else echo "http://127.0.0.1:$1/"; fi
}
ky_backend_settings() {
  [ "$BACKEND_SCHEME" = https ] && echo "Yes***1*$WORK/tls/backend.pem*0***0*0****"
  return 0
}

# nginx with 2 workers on BACKEND_CPUS serving $WORK/www (1k.bin, 100k.bin)
# on port $1 (over TLS when BACKEND_SCHEME is https, with nginx's session
# defaults), keep-alive without limits; $2 (optional) replaces its
# "access_log off;" line with directives of the caller's.
start_backend_nginx() {
  local port=$1 directives=${2:-access_log off;}
  local listen="listen 127.0.0.1:$port;"
  if [ "$BACKEND_SCHEME" = https ]; then
    backend_certificate
    listen="listen 127.0.0.1:$port ssl;
    ssl_certificate $WORK/tls/backend.pem;
    ssl_certificate_key $WORK/tls/backend.key;"
  fi
  mkdir -p "$WORK/www" "$WORK/backend"
  chmod 755 "$WORK/www"
  head -c 1024 /dev/zero | tr '\0' x >"$WORK/www/1k.bin"
  head -c 102400 /dev/zero | tr '\0' y >"$WORK/www/100k.bin"
  chmod 644 "$WORK/www/"*.bin
  cat >"$WORK/backend/nginx.conf" <<CONF
daemon off;
worker_processes 2;
pid $WORK/backend/nginx.pid;
error_log $WORK/backend/error.log;
events { worker_connections 32768; }
http {
  $directives
  keepalive_requests 100000000;
  keepalive_timeout 300s;
  default_type application/octet-stream;
  client_body_temp_path $WORK/backend;
  proxy_temp_path $WORK/backend;
  fastcgi_temp_path $WORK/backend;
  uwsgi_temp_path $WORK/backend;
  scgi_temp_path $WORK/backend;
  server {
    $listen
    root $WORK/www;
  }
}
CONF
  start_pinned "$BACKEND_CPUS" nginx -c "$WORK/backend/nginx.conf" -p "$WORK/backend"
  PIDS+=($!)
  wait_port "$port"
}

# KyEngine on PROXY_CPUS: one site whose default rule sends everything to
# the back end on BACKEND_PORT (or to each port of KY_BACKEND_PORTS, capacity
# 50 each), taking at most KY_CLIENT_LIMIT clients (1000); its response
# cache is off unless KY_CACHE is 1 (then at its defaults, or with the
# [ServerData] lines of KY_CACHE_SETTINGS, e.g. 'CacheSize=64\r\n'). The
# administration listener takes the empty password from loopback. Sets
# KY_PORT, KY_ADMIN_PORT, KY_DATA, KY_PID.
start_ky_site() {
  KY_CLIENT_LIMIT=${KY_CLIENT_LIMIT:-1000}
  KY_PORT=$(free_port) KY_ADMIN_PORT=$(free_port)
  KY_DATA="$WORK/ky"
  mkdir -p "$KY_DATA" && chmod 700 "$KY_DATA"
  local cache='CacheSize=0\r\nDiskCacheSize=0\r\n'
  [ "${KY_CACHE:-0}" = 1 ] && cache=${KY_CACHE_SETTINGS:-}
  local port servers=() targets=() settings=()
  for port in ${KY_BACKEND_PORTS:-$BACKEND_PORT}; do
    servers+=("127.0.0.1:$port/*50*4097*128*0*0") targets+=("$(ky_backend_target "$port")")
    settings+=("$(ky_backend_settings)")
  done
  printf "[AdminServer]\r\nIP=127.0.0.1\r\nPort=%s\r\nSecurePort=%s\r\n[ServerData]\r\nUserSetHTTPServerIP=127.0.0.1\r\nRunWebServerNextTime=0\r\nRunSecureWebServerNextTime=0\r\n$cache[Web Listeners]\r\nCount=1\r\n0=bench\r\n[Content Web Listeners]\r\nCount=0\r\n" \
    "$KY_ADMIN_PORT" "$(free_port)" >"$KY_DATA/Ky.ini"
  {
    printf '[ServerData]\r\nUserSetHTTPServerIP=127.0.0.1\r\nWebServerPort=%s\r\nSecureWebServerPort=%s\r\n' "$KY_PORT" "$(free_port)"
    printf 'RunWebServerNextTime=1\r\nRunSecureWebServerNextTime=0\r\nServers=%s\r\n' "$(IFS=,; echo "${servers[*]}")"
    [ "$BACKEND_SCHEME" = https ] && printf 'Settings=%s\r\n' "$(IFS=,; echo "${settings[*]}")"
    printf 'WebServerConnections65=%s\r\n' "$KY_CLIENT_LIMIT"
    printf '[HTTPServerData-bench]\r\nDomain Count=1\r\nDomain0=*://Default\r\nKeep-Alive Enabled=1\r\nKeep-Alive Timeout=300\r\n'
    printf '[HTTPServerData]\r\nTargetServers=%s\r\nHTTPLogMode=0\r\n' "$(IFS=,; echo "${targets[*]}")"
  } >"$KY_DATA/Ky - bench - 1.ini"
  start_pinned "$PROXY_CPUS" "$BUILD/bin/KyEngine" --data-dir "$KY_DATA" >"$KY_DATA/engine.out" 2>&1
  KY_PID=$!
  PIDS+=("$KY_PID")
}

# nginx on PROXY_CPUS in front of BACKEND_PORT: 2 workers, HTTP/1.1 to the
# back end with a keep-alive pool (NGINX_UPSTREAM=default: at nginx's
# defaults, a new HTTP/1.0 connection per request; over https, sessions
# resumed and the certificate not verified); $1 and $2 (optional)
# are directives of the caller's for its http block and its location. Sets
# NGINX_PORT, NGINX_PID.
start_front_nginx() {
  local http_directives=${1:-} location_directives=${2:-}
  local upstream="upstream backend {
    server 127.0.0.1:$BACKEND_PORT;
    keepalive 128;
    keepalive_requests 100000000;
  }" pass="proxy_pass $BACKEND_SCHEME://backend;
      proxy_http_version 1.1;
      proxy_set_header Connection \"\";"
  if [ "${NGINX_UPSTREAM:-pool}" = default ]; then
    upstream="" pass="proxy_pass $BACKEND_SCHEME://127.0.0.1:$BACKEND_PORT;"
  fi
  NGINX_PORT=$(free_port)
  mkdir -p "$WORK/front"
  cat >"$WORK/front/nginx.conf" <<CONF
daemon off;
worker_processes 2;
pid $WORK/front/nginx.pid;
error_log $WORK/front/error.log;
events { worker_connections 32768; }
http {
  access_log off;
  keepalive_requests 100000000;
  keepalive_timeout 300s;
  client_body_temp_path $WORK/front;
  proxy_temp_path $WORK/front;
  fastcgi_temp_path $WORK/front;
  uwsgi_temp_path $WORK/front;
  scgi_temp_path $WORK/front;
  $http_directives
  $upstream
  server {
    listen 127.0.0.1:$NGINX_PORT;
    location / {
      $pass
      $location_directives
    }
  }
}
CONF
  start_pinned "$PROXY_CPUS" nginx -c "$WORK/front/nginx.conf" -p "$WORK/front"
  NGINX_PID=$!
  PIDS+=("$NGINX_PID")
}

# HAProxy's configuration: 2 threads, HTTP mode, idle back-end connections
# reused, at most HAPROXY_MAXCONN connections (8192); a front on port $1
# whose back end "nginx" has the lines $2 (its servers); $3 (optional) adds
# lines to the global section.
haproxy_config() {
  cat <<CONF
global
  nbthread 2
  maxconn ${HAPROXY_MAXCONN:-8192}
${3:-}
defaults
  mode http
  timeout connect 5s
  timeout client 300s
  timeout server 300s
  timeout http-keep-alive 300s
  http-reuse always
frontend bench
  bind 127.0.0.1:$1
  default_backend nginx
backend nginx
$2
CONF
}

# The back-end nginx (start_backend_nginx) and the three proxies in front
# of it, each answering 1k.bin and 100k.bin: a KyEngine site whose default
# rule sends everything there, an nginx front (2 workers, upstream
# keep-alive) and HAProxy (2 threads, idle back-end connections reused),
# each on PROXY_CPUS. Sets BACKEND_PORT, KY_PORT, KY_PID, KY_DATA,
# NGINX_PORT, NGINX_PID, HAPROXY_PORT, HAPROXY_PID. The site takes at most
# KY_CLIENT_LIMIT clients (1000), HAProxy HAPROXY_MAXCONN connections (8192).
start_site_proxies() {
  HAPROXY_MAXCONN=${HAPROXY_MAXCONN:-8192}
  BACKEND_PORT=$(free_port)
  start_backend_nginx "$BACKEND_PORT"

  start_ky_site
  start_front_nginx

  HAPROXY_PORT=$(free_port)
  haproxy_config "$HAPROXY_PORT" "  server one 127.0.0.1:$BACKEND_PORT" >"$WORK/haproxy.cfg"
  start_pinned "$PROXY_CPUS" haproxy -db -f "$WORK/haproxy.cfg"
  HAPROXY_PID=$!
  PIDS+=("$HAPROXY_PID")

  for port in "$KY_PORT" "$NGINX_PORT" "$HAPROXY_PORT"; do
    wait_port "$port"
    check_answer "proxy on port $port" 1024 "http://127.0.0.1:$port/1k.bin"
    check_answer "proxy on port $port" 102400 "http://127.0.0.1:$port/100k.bin"
  done
}

# KyEngine's data folder KY_DATA for content-proxy instances (no site,
# nothing cached unless KY_CACHE is 1) named in the arguments; each instance's own file is the
# caller's ("$KY_DATA/Ky - <name> - 1.ini", see content_proxy_ini).
# Sets KY_DATA (KY_DATA_DIR when set) and KY_ADMIN_PORT.
write_ky_content_proxy_ini() {
  KY_DATA=${KY_DATA_DIR:-$WORK/ky} KY_ADMIN_PORT=$(free_port)
  mkdir -p "$KY_DATA" && chmod 700 "$KY_DATA"
  local instances="Count=$#\r\n" index=0 name
  for name in "$@"; do instances+="$index=$name\r\n" index=$((index + 1)); done
  local cache='CacheSize=0\r\nDiskCacheSize=0\r\n'
  [ "${KY_CACHE:-0}" = 1 ] && cache=''
  printf "[AdminServer]\r\nIP=127.0.0.1\r\nPort=%s\r\nSecurePort=%s\r\n[ServerData]\r\nUserSetHTTPServerIP=127.0.0.1\r\nRunWebServerNextTime=0\r\nRunSecureWebServerNextTime=0\r\n$cache[Web Listeners]\r\nCount=0\r\n[Content Web Listeners]\r\n$instances" \
    "$KY_ADMIN_PORT" "$(free_port)" >"$KY_DATA/Ky.ini"
}

# A content-proxy instance's file on port $1, keep-alive on; $2 (optional)
# holds further lines (printf %b escapes).
content_proxy_ini() {
  printf '[CProxyServerData]\r\nUserSetHTTPServerIP=127.0.0.1\r\nWebServerPort=%s\r\nRunWebServerNextTime=1\r\nKeep-Alive Enabled=1\r\nKeep-Alive Timeout=300\r\n%b' \
    "$1" "${2:-}"
}

# The engine on KY_DATA, pinned to PROXY_CPUS. Sets KY_PID.
start_ky_engine() {
  start_pinned "$PROXY_CPUS" "$BUILD/bin/KyEngine" --data-dir "$KY_DATA" >"$KY_DATA/engine.out" 2>&1
  KY_PID=$!
  PIDS+=("$KY_PID")
}

# Squid on PROXY_CPUS: 2 workers, nothing cached (no cache_dir, no memory
# cache; SQUID_CACHE=1: a shared memory cache of 256 MiB), no access log; its own service name so that its shared memory and
# sockets cannot meet another Squid's. $1 (optional) replaces its access
# rules ("http_access allow all": any method, CONNECT to any port). Sets
# SQUID_PORT, SQUID_PID.
start_squid() {
  local access=${1:-http_access allow all}
  local cache="cache deny all
cache_mem 0 MB
memory_cache_shared off"
  [ "${SQUID_CACHE:-0}" = 1 ] && cache="cache_mem 256 MB
memory_cache_shared on
maximum_object_size_in_memory 1 MB"
  SQUID_PORT=$(free_port)
  mkdir -p "$WORK/squid"
  chown proxy "$WORK/squid" 2>/dev/null || chmod 777 "$WORK/squid"
  mkdir -p /run/squid && chown proxy /run/squid 2>/dev/null || true  # its workers' coordination sockets
  cat >"$WORK/squid/squid.conf" <<CONF
workers 2
http_port 127.0.0.1:$SQUID_PORT
$access
$cache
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
}

# Waits for the forward proxy on port $1 to relay `target` ($2), then fails
# unless it answers 200 with `size` ($3) bytes; further arguments go to
# curl. (Squid's workers listen a moment after its port opens.)
wait_forward_proxy() {
  local port=$1 target=$2 size=$3
  shift 3
  wait_port "$port"
  for _ in $(seq 50); do
    curl -s -o /dev/null --max-time 2 -x "http://127.0.0.1:$port" "$@" "$target" && break
    sleep 0.1
  done
  check_answer "proxy on port $port" "$size" -x "http://127.0.0.1:$port" "$@" "$target"
}

# Fails unless `curl args...` answers 200 with a body of `size` bytes.
check_answer() {
  local name=$1 size=$2
  shift 2
  local status
  status=$(curl -s -o "$WORK/check" -w '%{http_code}' --max-time 10 "$@" || true)
  if [ "$status" != 200 ] || [ "$(wc -c <"$WORK/check")" -ne "$size" ]; then
    echo "$name does not answer 200 with the $size-byte body (status $status)" >&2
    exit 1
  fi
}

# One wrk run (keep-alive, --latency) with the given arguments; prints
# "<requests/s> <p99 in ms> <socket errors + non-2xx>".
wrk_run() {
  pinned "$CLIENT_CPUS" wrk -t"$WRK_THREADS" -c"$CONNECTIONS" -d"${DURATION}s" --latency "$@" | awk '
    function ms(v) {
      if (v ~ /us$/) return substr(v, 1, length(v) - 2) / 1000
      if (v ~ /ms$/) return substr(v, 1, length(v) - 2) + 0
      if (v ~ /m$/) return substr(v, 1, length(v) - 1) * 60000
      if (v ~ /s$/) return substr(v, 1, length(v) - 1) * 1000
      return v
    }
    /^ +99%/ { p99 = ms($2) }
    /^Requests\/sec:/ { rps = $2 }
    /Socket errors:/ { gsub(",", ""); errors += $4 + $6 + $8 + $10 }
    /Non-2xx or 3xx responses:/ { errors += $5 }
    END { printf "%s %.3f %d\n", rps, p99, errors }'
}

# Syscalls per request of the processes given by pid (all their threads):
# strace -c -f attached over a bounded wrk run (3 s, 16 connections) with
# the given wrk arguments; prints "<syscalls/request> <requests>" and
# keeps strace's table in $WORK/strace-<label>.txt.
syscalls_per_request() {
  local label=$1 pids=$2
  shift 2
  local args=() pid out="$WORK/strace-$label.txt"
  for pid in $pids; do args+=(-p "$pid"); done
  strace -c -f -o "$out" "${args[@]}" 2>/dev/null &
  local tracer=$!
  sleep 1  # attached to every thread before the first request
  local requests
  requests=$(pinned "$CLIENT_CPUS" wrk -t2 -c16 -d3s "$@" | awk '/requests in/ {print $1}')
  kill -INT "$tracer"
  wait "$tracer" 2>/dev/null || true
  local calls
  calls=$(awk '$NF == "total" {print $4}' "$out")
  python3 -c "print(f'{$calls / max($requests, 1):.1f} $requests')"
}

# ROUNDS rounds in which each proxy ("name=port" arguments) takes its turn
# at each size, 1k then 100k, so that a passing load on a shared machine
# falls on all of them; RPS, P99 and ERR["name-size"] collect the rounds'
# figures (space-separated; errors summed).
declare -gA RPS P99 ERR
alternate_rounds() {
  local round size entry rps p99 errors key
  for round in $(seq "$ROUNDS"); do
    for size in 1k 100k; do
      for entry in "$@"; do
        read -r rps p99 errors < <(wrk_run "http://127.0.0.1:${entry#*=}/$size.bin")
        key=${entry%%=*}-$size
        RPS[$key]="${RPS[$key]:-} $rps" P99[$key]="${P99[$key]:-} $p99" ERR[$key]=$(( ${ERR[$key]:-0} + errors ))
      done
    done
  done
}

# CPU seconds (user and system) used so far by process $1 and all its
# descendants: a proxy's cost, which a load elsewhere on the machine does not
# change.
cpu_seconds() {
  python3 - "$1" <<'PY'
import os, sys
tick = os.sysconf('SC_CLK_TCK')
parents, used = {}, {}
for entry in os.listdir('/proc'):
    if not entry.isdigit():
        continue
    try:
        fields = open(f'/proc/{entry}/stat').read().rsplit(')', 1)[1].split()
    except OSError:
        continue
    parents[int(entry)] = int(fields[1])
    used[int(entry)] = int(fields[11]) + int(fields[12])
tree, grown = {int(sys.argv[1])}, True
while grown:
    grown = False
    for pid, parent in parents.items():
        if parent in tree and pid not in tree:
            tree.add(pid)
            grown = True
print(f'{sum(used.get(pid, 0) for pid in tree) / tick:.2f}')
PY
}

median() { python3 -c "import statistics,sys; print(f'{statistics.median(float(v) for v in sys.argv[1:]):.3f}')" "$@"; }
ratio() { python3 -c "print(f'{float($1)/float($2):.2f}')"; }
