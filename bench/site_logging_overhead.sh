#!/usr/bin/env bash
# What the access log costs the request path: a site of KyEngine in front of
# nginx (a 1 KiB file), measured with wrk (keep-alive, 64 connections) twice:
# the default rule not logging (mode 0), then writing W3C records with all
# 22 fields to a file. Prints both request rates and their ratio (target:
# logging keeps at least 0.9 of the rate without it). Not run in CI.
#
# Environment: BUILD_DIR (default build-bench), DURATION seconds per run
# (10), CONNECTIONS (64).
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${BUILD_DIR:-$ROOT/build-bench}
DURATION=${DURATION:-10}
CONNECTIONS=${CONNECTIONS:-64}
WORK=$(mktemp -d /tmp/ky-logbench.XXXXXX)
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

cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKY_TESTS=OFF -DKY_GUI=OFF >/dev/null
cmake --build "$BUILD" -j4 --target KyEngine >/dev/null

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

mkdir -p "$WORK/www" "$WORK/logs"
chmod 755 "$WORK" "$WORK/www"
head -c 1024 /dev/zero | tr '\0' x >"$WORK/www/body.bin"
chmod 644 "$WORK/www/body.bin"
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
nginx -c "$WORK/nginx.conf" -p "$WORK" &
PIDS+=($!)
wait_port "$NGINX_PORT"

# CPU time (user + system, clock ticks) the process has used so far.
cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }

# One engine run with the default rule's log settings given as ini lines;
# prints wrk's requests per second and the engine's CPU microseconds per
# request. The second figure holds up better on a machine busy with other
# work, where the rate follows the load more than the engine.
run_site() {
  local name=$1 log_lines=$2
  local data="$WORK/$name" port admin1 admin2
  mkdir -p "$data" && chmod 700 "$data"
  port=$(free_port) admin1=$(free_port) admin2=$(free_port)
  printf '[AdminServer]\r\nIP=127.0.0.1\r\nPort=%s\r\nSecurePort=%s\r\n[ServerData]\r\nUserSetHTTPServerIP=127.0.0.1\r\nRunWebServerNextTime=0\r\nRunSecureWebServerNextTime=0\r\n[Web Listeners]\r\nCount=1\r\n0=bench\r\n[Content Web Listeners]\r\nCount=0\r\n' \
    "$admin1" "$admin2" >"$data/Ky.ini"
  {
    printf '[ServerData]\r\nUserSetHTTPServerIP=127.0.0.1\r\nWebServerPort=%s\r\nSecureWebServerPort=%s\r\n' "$port" "$(free_port)"
    printf 'RunWebServerNextTime=1\r\nRunSecureWebServerNextTime=0\r\nServers=127.0.0.1:%s/*50*4097*128*0*0\r\n' "$NGINX_PORT"
    printf '[HTTPServerData-bench]\r\nDomain Count=1\r\nDomain0=*://Default\r\nKeep-Alive Timeout=300\r\n'
    printf '[HTTPServerData]\r\nTargetServers=http://127.0.0.1:%s/\r\n%s' "$NGINX_PORT" "$log_lines"
  } >"$data/Ky - bench - 1.ini"
  "$BUILD/bin/KyEngine" --data-dir "$data" >"$data/engine.out" 2>&1 &
  local pid=$!
  wait_port "$port"
  wrk -t2 -c"$CONNECTIONS" -d2s "http://127.0.0.1:$port/body.bin" >/dev/null  # warm-up
  local before after
  before=$(cpu_ticks "$pid")
  wrk -t2 -c"$CONNECTIONS" -d"${DURATION}s" "http://127.0.0.1:$port/body.bin" >"$data/wrk.out"
  after=$(cpu_ticks "$pid")
  awk -v ticks=$((after - before)) -v hz="$(getconf CLK_TCK)" '
    /requests in/ {n = $1} /Requests\/sec/ {rate = $2}
    END {printf "%s %.2f\n", rate, ticks / hz * 1e6 / n}' "$data/wrk.out"
  kill "$pid"
  wait "$pid" 2>/dev/null || true
}

fields=""
for i in $(seq 0 21); do fields+="LogField $i=1"$'\r\n'; done
off=$(run_site off 'HTTPLogMode=0\r\n')
on=$(run_site on "HTTPLogMode=2"$'\r\n'"FileLoggingEnabled=1"$'\r\n'"HTTPLogFileELFF=$WORK/on/w3c.log"$'\r\n'"$fields")
read -r off_rate off_cpu <<<"$off"
read -r on_rate on_cpu <<<"$on"
echo "logging off: $off_rate requests/s, $off_cpu CPU us/request"
echo "all 22 W3C fields to a file: $on_rate requests/s, $on_cpu CPU us/request"
python3 -c "print(f'ratio: {$on_rate / $off_rate:.3f} (CPU per request: {$off_cpu / $on_cpu:.3f})')"
