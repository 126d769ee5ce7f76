#!/usr/bin/env bash
# A site of KyEngine against nginx (proxy_pass, upstream keep-alive) and
# HAProxy, side by side in one run: each proxy on the same 2 cores (pinned
# when the machine has at least 6), in front of one nginx back end on 2
# other cores serving a 1 KiB and a 100 KiB file, wrk with 64 keep-alive
# connections on the rest. Prints requests/s and p99 latency for 1 KiB,
# body bytes/s and p99 for 100 KiB, the engine's ratios against the faster
# of nginx and HAProxy, then the system calls per request of each proxy
# (strace -c -f over a bounded run; tracing slows them, the counts matter).
# HAProxy and strace are installed when missing. Not run in CI.
#
# Environment: BUILD_DIR (default build-bench), DURATION seconds per run
# (10), CONNECTIONS (64), ROUNDS (3; the figures are medians).
# Targets: 1 KiB requests/s >= 1.0x, 100 KiB bytes/s >= 1.0x, p99 <= 1.5x.
WORK_PREFIX=ky-rpbench
source "$(dirname "$0")/proxy_bench_common.sh"

need_tools wrk nginx python3 curl
install_if_missing haproxy haproxy
install_if_missing strace strace
build_engine

BACKEND_PORT=$(free_port)
start_backend_nginx "$BACKEND_PORT"

# KyEngine: one site whose default rule sends everything to the back end.
KY_PORT=$(free_port)
KY_DATA="$WORK/ky"
mkdir -p "$KY_DATA" && chmod 700 "$KY_DATA"
printf '[AdminServer]\r\nIP=127.0.0.1\r\nPort=%s\r\nSecurePort=%s\r\n[ServerData]\r\nUserSetHTTPServerIP=127.0.0.1\r\nRunWebServerNextTime=0\r\nRunSecureWebServerNextTime=0\r\n[Web Listeners]\r\nCount=1\r\n0=bench\r\n[Content Web Listeners]\r\nCount=0\r\n' \
  "$(free_port)" "$(free_port)" >"$KY_DATA/Ky.ini"
{
  printf '[ServerData]\r\nUserSetHTTPServerIP=127.0.0.1\r\nWebServerPort=%s\r\nSecureWebServerPort=%s\r\n' "$KY_PORT" "$(free_port)"
  printf 'RunWebServerNextTime=1\r\nRunSecureWebServerNextTime=0\r\nServers=127.0.0.1:%s/*50*4097*128*0*0\r\n' "$BACKEND_PORT"
  printf '[HTTPServerData-bench]\r\nDomain Count=1\r\nDomain0=*://Default\r\nKeep-Alive Enabled=1\r\nKeep-Alive Timeout=300\r\n'
  printf '[HTTPServerData]\r\nTargetServers=http://127.0.0.1:%s/\r\nHTTPLogMode=0\r\n' "$BACKEND_PORT"
} >"$KY_DATA/Ky - bench - 1.ini"
start_pinned "$PROXY_CPUS" "$BUILD/bin/KyEngine" --data-dir "$KY_DATA" >"$KY_DATA/engine.out" 2>&1
KY_PID=$!
PIDS+=("$KY_PID")

# nginx: 2 workers, HTTP/1.1 to the back end with a keep-alive pool.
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
  upstream backend {
    server 127.0.0.1:$BACKEND_PORT;
    keepalive 128;
    keepalive_requests 100000000;
  }
  server {
    listen 127.0.0.1:$NGINX_PORT;
    location / {
      proxy_pass http://backend;
      proxy_http_version 1.1;
      proxy_set_header Connection "";
    }
  }
}
CONF
start_pinned "$PROXY_CPUS" nginx -c "$WORK/front/nginx.conf" -p "$WORK/front"
NGINX_PID=$!
PIDS+=("$NGINX_PID")

# HAProxy: 2 threads, HTTP mode, idle back-end connections reused.
HAPROXY_PORT=$(free_port)
cat >"$WORK/haproxy.cfg" <<CONF
global
  nbthread 2
  maxconn 8192
defaults
  mode http
  timeout connect 5s
  timeout client 300s
  timeout server 300s
  timeout http-keep-alive 300s
  http-reuse always
frontend bench
  bind 127.0.0.1:$HAPROXY_PORT
  default_backend nginx
backend nginx
  server one 127.0.0.1:$BACKEND_PORT
CONF
start_pinned "$PROXY_CPUS" haproxy -db -f "$WORK/haproxy.cfg"
HAPROXY_PID=$!
PIDS+=("$HAPROXY_PID")

for port in "$KY_PORT" "$NGINX_PORT" "$HAPROXY_PORT"; do
  wait_port "$port"
  check_answer "proxy on port $port" 1024 "http://127.0.0.1:$port/1k.bin"
  check_answer "proxy on port $port" 102400 "http://127.0.0.1:$port/100k.bin"
done

echo "cores: proxies ${PROXY_CPUS:-unpinned}, back end ${BACKEND_CPUS:-unpinned}, wrk ${CLIENT_CPUS:-unpinned} ($WRK_THREADS threads); $CONNECTIONS connections, ${DURATION}s per run"
echo "KyEngine threads: $(ls /proc/"$KY_PID"/task | wc -l)"
echo "load before the runs: $(cut -d' ' -f1-3 /proc/loadavg)"

names=(ky nginx haproxy)
ports=("$KY_PORT" "$NGINX_PORT" "$HAPROXY_PORT")
for size in 1k 100k; do  # warm-up: connection pools filled, caches hot
  for i in 0 1 2; do
    pinned "$CLIENT_CPUS" wrk -t"$WRK_THREADS" -c"$CONNECTIONS" -d2s "http://127.0.0.1:${ports[$i]}/$size.bin" >/dev/null
  done
done
# The proxies take turns within each round, so that a passing load on a
# shared machine falls on all of them; each figure is the median of the
# rounds.
declare -A RPS P99 ERR
for round in $(seq "$ROUNDS"); do
  for size in 1k 100k; do
    for i in 0 1 2; do
      read -r rps p99 errors < <(wrk_run "http://127.0.0.1:${ports[$i]}/$size.bin")
      key=${names[$i]}-$size
      RPS[$key]="${RPS[$key]:-} $rps" P99[$key]="${P99[$key]:-} $p99" ERR[$key]=$(( ${ERR[$key]:-0} + errors ))
    done
  done
done
echo "rounds (requests/s, 1k then 100k, ky nginx haproxy):"
for key in ky-1k nginx-1k haproxy-1k ky-100k nginx-100k haproxy-100k; do
  echo "  $key:${RPS[$key]}"
  RPS[$key]=$(median ${RPS[$key]}) P99[$key]=$(median ${P99[$key]})
done

best() {  # the faster of nginx and HAProxy for a size
  python3 -c "print('nginx' if ${RPS[nginx-$1]} >= ${RPS[haproxy-$1]} else 'haproxy')"
}
mib() { python3 -c "print(f'{$1 * $2 / 1048576:.1f}')"; }

echo
printf '%-8s %-14s %14s %12s %8s\n' size proxy "throughput" "p99 ms" errors
for size in 1k 100k; do
  for name in "${names[@]}"; do
    if [ "$size" = 1k ]; then tp="${RPS[$name-$size]} req/s"; else tp="$(mib "${RPS[$name-$size]}" 102400) MiB/s"; fi
    printf '%-8s %-14s %14s %12s %8s\n' "$size" "$name" "$tp" "${P99[$name-$size]}" "${ERR[$name-$size]}"
  done
done

echo
B1=$(best 1k) B100=$(best 100k)
echo "1 KiB   requests/s  ky / $B1: $(ratio "${RPS[ky-1k]}" "${RPS[$B1-1k]}")  (target >= 1.00)"
echo "1 KiB   p99         ky / $B1: $(ratio "${P99[ky-1k]}" "${P99[$B1-1k]}")  (target <= 1.50)"
echo "100 KiB bytes/s     ky / $B100: $(ratio "${RPS[ky-100k]}" "${RPS[$B100-100k]}")  (target >= 1.00)"
echo "100 KiB p99         ky / $B100: $(ratio "${P99[ky-100k]}" "${P99[$B100-100k]}")  (target <= 1.50)"

echo
echo "system calls per request (strace -c -f, wrk -c16 -d3s, 1 KiB):"
NGINX_WORKERS=$(pgrep -P "$NGINX_PID" | tr '\n' ' ')
for entry in "ky:$KY_PID" "nginx:$NGINX_WORKERS" "haproxy:$HAPROXY_PID"; do
  name=${entry%%:*}
  read -r per requests < <(syscalls_per_request "$name" "${entry#*:}" "http://127.0.0.1:${ports[$(
    case $name in ky) echo 0 ;; nginx) echo 1 ;; *) echo 2 ;; esac)]}/1k.bin")
  printf '  %-8s %6s per request (%s requests traced)\n' "$name" "$per" "$requests"
  if [ "$name" = ky ]; then
    echo "  KyEngine's most frequent calls:"
    sort -k4 -n -r "$WORK/strace-ky.txt" | awk '$NF != "total" && $4 ~ /^[0-9]+$/ {printf "    %-16s %8s calls %8s errors\n", $NF, $4, (NF == 6 ? $5 : 0)}' | head -8
  fi
done
