#!/usr/bin/env bash
# Cache hits of a KyEngine site against nginx's proxy_cache, side by side
# in one run: both in front of one nginx back end that serves a 1 KiB and a
# 100 KiB file with "Cache-Control: max-age=3600", each proxy on the same 2
# cores, wrk with 64 keep-alive connections on others. After a warm-up
# every answer is a hit and the back end is idle; the proxies take turns in
# each round and the figures are medians of the rounds. Prints requests/s
# and p99 for both sizes, the engine's ratios, the back end's request count
# during the runs (0 when every answer was a hit) and the system calls per
# hit (strace -c -f over a bounded run). Not run in CI.
#
# Environment: BUILD_DIR (default build-bench), DURATION seconds per run
# (10), CONNECTIONS (64), ROUNDS (3); PROXY_CPUS, BACKEND_CPUS, CLIENT_CPUS
# and WRK_THREADS replace the default core layout (a shared machine keeps
# cores free for others).
# Targets: 1 KiB hits/s >= 1.5x nginx proxy_cache, 100 KiB >= 1.2x.
WORK_PREFIX=ky-cachebench
layout=("${PROXY_CPUS-}" "${BACKEND_CPUS-}" "${CLIENT_CPUS-}" "${WRK_THREADS-}")
source "$(dirname "$0")/proxy_bench_common.sh"
[ -n "${layout[0]}" ] && PROXY_CPUS=${layout[0]}
[ -n "${layout[1]}" ] && BACKEND_CPUS=${layout[1]}
[ -n "${layout[2]}" ] && CLIENT_CPUS=${layout[2]}
[ -n "${layout[3]}" ] && WRK_THREADS=${layout[3]}

need_tools wrk nginx python3 curl
install_if_missing strace strace
[ -x "$BUILD/bin/KyEngine" ] || build_engine

# The back end: the common nginx, its answers fresh for an hour, its
# requests counted in an access log; KyEngine's site with the cache at its
# defaults (256 MiB in memory, disk under the data folder); nginx with
# proxy_cache (keys in shared memory, bodies in a cache folder).
BACKEND_PORT=$(free_port)
start_backend_nginx "$BACKEND_PORT" "access_log $WORK/backend/access.log; expires 1h;"
backend_requests() { wc -l <"$WORK/backend/access.log"; }
KY_CACHE=1 start_ky_site
mkdir -p "$WORK/front/cache"
start_front_nginx "proxy_cache_path $WORK/front/cache levels=1:2 keys_zone=bench:16m max_size=256m inactive=1h;" \
  "proxy_cache bench;"

names=(ky nginx)
ports=("$KY_PORT" "$NGINX_PORT")
for port in "${ports[@]}"; do
  wait_port "$port"
  check_answer "proxy on port $port" 1024 "http://127.0.0.1:$port/1k.bin"
  check_answer "proxy on port $port" 102400 "http://127.0.0.1:$port/100k.bin"
done

echo "cores: proxies ${PROXY_CPUS:-unpinned}, back end ${BACKEND_CPUS:-unpinned}, wrk ${CLIENT_CPUS:-unpinned} ($WRK_THREADS threads); $CONNECTIONS connections, ${DURATION}s per run"
echo "load before the runs: $(cut -d' ' -f1-3 /proc/loadavg)"
for size in 1k 100k; do  # warm-up: both caches hold both files
  for port in "${ports[@]}"; do
    pinned "$CLIENT_CPUS" wrk -t"$WRK_THREADS" -c"$CONNECTIONS" -d2s "http://127.0.0.1:$port/$size.bin" >/dev/null
  done
done
before=$(backend_requests)
alternate_rounds "ky=$KY_PORT" "nginx=$NGINX_PORT"
during=$(( $(backend_requests) - before ))
echo "rounds (hits/s, 1k then 100k, ky nginx):"
for key in ky-1k nginx-1k ky-100k nginx-100k; do
  echo "  $key:${RPS[$key]}"
  RPS[$key]=$(median ${RPS[$key]}) P99[$key]=$(median ${P99[$key]})
done

echo
printf '%-8s %-8s %14s %12s %8s\n' size proxy "hits/s" "p99 ms" errors
for size in 1k 100k; do
  for name in "${names[@]}"; do
    printf '%-8s %-8s %14s %12s %8s\n' "$size" "$name" "${RPS[$name-$size]}" "${P99[$name-$size]}" "${ERR[$name-$size]}"
  done
done
echo
echo "1 KiB   hits/s  ky / nginx proxy_cache: $(ratio "${RPS[ky-1k]}" "${RPS[nginx-1k]}")  (target >= 1.50)"
echo "100 KiB hits/s  ky / nginx proxy_cache: $(ratio "${RPS[ky-100k]}" "${RPS[nginx-100k]}")  (target >= 1.20)"
echo "1 KiB   p99     ky / nginx proxy_cache: $(ratio "${P99[ky-1k]}" "${P99[nginx-1k]}")"
echo "back-end requests during the runs: $during"

echo
echo "system calls per hit (strace -c -f, wrk -c16 -d3s, 1 KiB):"
NGINX_WORKERS=$(pgrep -P "$NGINX_PID" | tr '\n' ' ')
for entry in "ky:$KY_PID:$KY_PORT" "nginx:$NGINX_WORKERS:$NGINX_PORT"; do
  IFS=: read -r name pids port <<<"$entry"
  read -r per requests < <(syscalls_per_request "$name" "$pids" "http://127.0.0.1:$port/1k.bin")
  printf '  %-8s %6s per hit (%s hits traced)\n' "$name" "$per" "$requests"
done
