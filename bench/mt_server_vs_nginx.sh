#!/usr/bin/env bash
# The multi-threaded server base against nginx, side by side on loopback:
# a listener of the fixed-answer test connection (bench/ky_bench_listener)
# and nginx serving the same 1 KiB file, both on 2 cores (pinned with
# taskset when the machine has at least 4), wrk with 64 connections, with
# keep-alive and with "Connection: close". Prints requests per second and
# the ratios, then the resident memory per idle keep-alive connection
# (10,000 of them by default) of both servers, measured first.
#
# Environment: BUILD_DIR (default build-bench), DURATION seconds per run
# (10), CONNECTIONS (64), IDLE_CONNECTIONS (10000).
# Targets: keep-alive >= 1.0x nginx, close >= 0.8x nginx, <= 40 KiB per
# idle connection.
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${BUILD_DIR:-$ROOT/build-bench}
DURATION=${DURATION:-10}
CONNECTIONS=${CONNECTIONS:-64}
IDLE=${IDLE_CONNECTIONS:-10000}
WORK=$(mktemp -d /tmp/ky-bench.XXXXXX)
PIDS=()

cleanup() {
  for pid in "${PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$WORK"
}
trap cleanup EXIT

for tool in wrk nginx python3; do
  command -v "$tool" >/dev/null || { echo "needs $tool" >&2; exit 1; }
done
ulimit -n 65536 2>/dev/null || ulimit -n "$(ulimit -Hn)"

cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKY_BENCH=ON -DKY_TESTS=OFF -DKY_GUI=OFF >/dev/null
cmake --build "$BUILD" -j4 --target ky_bench_listener >/dev/null

SERVER_CPUS="" CLIENT_CPUS="" WRK_THREADS=2
if [ "$(nproc)" -ge 4 ]; then
  SERVER_CPUS=0,1
  CLIENT_CPUS=2-$(( $(nproc) > 5 ? 5 : $(nproc) - 1 ))
  WRK_THREADS=$(( $(nproc) > 5 ? 4 : $(nproc) - 2 ))
fi
pinned() {
  local cpus=$1
  shift
  if [ -n "$cpus" ]; then taskset -c "$cpus" "$@"; else "$@"; fi
}
# In the background under its own pid (so that kill reaches the server).
start_pinned() {
  local cpus=$1
  shift
  if [ -n "$cpus" ]; then (exec taskset -c "$cpus" "$@") & else ("$@") & fi
}
free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}
wait_port() {
  for _ in $(seq 100); do
    if python3 -c "import socket,sys; socket.create_connection(('127.0.0.1',$1),0.2)" 2>/dev/null; then return 0; fi
    sleep 0.05
  done
  echo "server on port $1 did not start" >&2
  exit 1
}

mkdir -p "$WORK/www" "$WORK/logs"
chmod 755 "$WORK" "$WORK/www"  # nginx's workers read the file as an unprivileged user
head -c 1024 /dev/zero | tr '\0' x >"$WORK/www/body.bin"
chmod 644 "$WORK/www/body.bin"

KY_PORT=$(free_port)
start_pinned "$SERVER_CPUS" "$BUILD/bin/ky_bench_listener" --port "$KY_PORT" --workers 2 >"$WORK/ky.out"
KY_PID=$!
PIDS+=("$KY_PID")

NGINX_PORT=$(free_port)
cat >"$WORK/nginx.conf" <<CONF
daemon off;
worker_processes 2;
pid $WORK/nginx.pid;
error_log $WORK/logs/error.log;
events { worker_connections 32768; }
http {
  access_log off;
  keepalive_requests 100000000;
  keepalive_timeout 300s;
  default_type text/plain;
  client_body_temp_path $WORK/logs;
  proxy_temp_path $WORK/logs;
  fastcgi_temp_path $WORK/logs;
  uwsgi_temp_path $WORK/logs;
  scgi_temp_path $WORK/logs;
  server {
    listen 127.0.0.1:$NGINX_PORT;
    root $WORK/www;
  }
}
CONF
start_pinned "$SERVER_CPUS" nginx -c "$WORK/nginx.conf" -p "$WORK"
NGINX_PID=$!
PIDS+=("$NGINX_PID")
wait_port "$KY_PORT"
wait_port "$NGINX_PORT"
for port in "$KY_PORT" "$NGINX_PORT"; do
  status=$(curl -s -o "$WORK/check" -w '%{http_code}' "http://127.0.0.1:$port/body.bin")
  if [ "$status" != 200 ] || [ "$(wc -c <"$WORK/check")" -ne 1024 ]; then
    echo "server on port $port does not answer 200 with the 1 KiB body (status $status)" >&2
    exit 1
  fi
done

# Memory first, on fresh servers (before the sockets of the
# throughput runs linger in TIME_WAIT).
# Resident memory of a process and its children, in KiB.
rss_tree() {
  local total=0 pid
  for pid in $1 $(pgrep -P "$1" || true); do
    total=$(( total + $(awk '/^VmRSS:/ {print $2}' "/proc/$pid/status") ))
  done
  echo "$total"
}

cat >"$WORK/idle.py" <<'PY'
import socket, sys
port, count = int(sys.argv[1]), int(sys.argv[2])
request = b"GET /body.bin HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"
held = []
for _ in range(count):
    s = socket.create_connection(("127.0.0.1", port), timeout=10)
    s.sendall(request)
    data = b""
    while b"\r\n\r\n" not in data or len(data) < data.index(b"\r\n\r\n") + 4 + 1024:
        try:
            chunk = s.recv(65536)
        except TimeoutError:
            sys.exit("idle client: port %d, connection %d got no answer" % (port, len(held)))
        if not chunk:
            sys.exit("idle client: connection %d closed early" % len(held))
        data += chunk
    held.append(s)
open(sys.argv[3], "w").write("ready")
import time
time.sleep(3600)
PY

idle_kib_per_connection() {
  local port=$1 pid=$2 before after
  sleep 1
  before=$(rss_tree "$pid")
  rm -f "$WORK/ready"
  start_pinned "$CLIENT_CPUS" python3 "$WORK/idle.py" "$port" "$IDLE" "$WORK/ready"
  local client=$!
  while [ ! -e "$WORK/ready" ]; do
    kill -0 "$client" 2>/dev/null || { echo "idle client failed" >&2; exit 1; }
    sleep 0.2
  done
  sleep 1
  after=$(rss_tree "$pid")
  kill "$client"
  wait "$client" 2>/dev/null || true
  python3 -c "print(f'{($after - $before) / $IDLE:.1f}')"
}

KY_MEM=$(idle_kib_per_connection "$KY_PORT" "$KY_PID")
NGINX_MEM=$(idle_kib_per_connection "$NGINX_PORT" "$NGINX_PID")
echo "resident memory per idle keep-alive connection ($IDLE open): ky ${KY_MEM} KiB, nginx ${NGINX_MEM} KiB (target <= 40 KiB)"

# Requests per second of one wrk run.
rps() {
  local port=$1
  shift
  pinned "$CLIENT_CPUS" wrk -t"$WRK_THREADS" -c"$CONNECTIONS" -d"${DURATION}s" "$@" "http://127.0.0.1:$port/body.bin" |
    awk '/^Requests\/sec:/ {print $2}'
}

echo "cores: server ${SERVER_CPUS:-unpinned}, wrk ${CLIENT_CPUS:-unpinned} ($WRK_THREADS threads), $CONNECTIONS connections, ${DURATION}s per run"
for port in "$KY_PORT" "$NGINX_PORT"; do
  pinned "$CLIENT_CPUS" wrk -t"$WRK_THREADS" -c"$CONNECTIONS" -d2s "http://127.0.0.1:$port/body.bin" >/dev/null
done
KY_KA=$(rps "$KY_PORT")
NGINX_KA=$(rps "$NGINX_PORT")
KY_CLOSE=$(rps "$KY_PORT" -H "Connection: close")
NGINX_CLOSE=$(rps "$NGINX_PORT" -H "Connection: close")

ratio() { python3 -c "print(f'{float($1)/float($2):.2f}')"; }
printf '%-12s %12s %12s %8s %8s\n' mode "ky req/s" "nginx req/s" ratio target
printf '%-12s %12s %12s %8s %8s\n' keep-alive "$KY_KA" "$NGINX_KA" "$(ratio "$KY_KA" "$NGINX_KA")" ">=1.00"
printf '%-12s %12s %12s %8s %8s\n' close "$KY_CLOSE" "$NGINX_CLOSE" "$(ratio "$KY_CLOSE" "$NGINX_CLOSE")" ">=0.80"

