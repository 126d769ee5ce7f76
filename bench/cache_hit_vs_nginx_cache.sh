#!/usr/bin/env bash
# Cache hits of a KyEngine site against nginx's proxy_cache and Varnish,
# side by side in one run: all in front of one nginx back end that serves a
# 1 KiB and a 100 KiB file with "Cache-Control: max-age=3600", each proxy on
# the same 2 cores, wrk with 64 keep-alive connections on others. After a
# warm-up every answer is a hit and the back end is idle; the proxies take
# turns in each round and the figures are medians of the rounds. Prints
# requests/s and p99 for both sizes, the engine's ratios to the faster of
# the two others, the back end's request count during the runs (0 when
# every answer was a hit) and the system calls per hit (strace -c -f over a
# bounded run). Varnish and strace are installed when missing. Not run in
# CI.
#
# Environment: BUILD_DIR (default build-bench), DURATION seconds per run
# (10), CONNECTIONS (64), ROUNDS (3); PROXY_CPUS, BACKEND_CPUS, CLIENT_CPUS
# and WRK_THREADS replace the default core layout (a shared machine keeps
# cores free for others).
# Targets: 1 KiB hits/s >= 1.5x the faster of nginx proxy_cache and
# Varnish, 100 KiB >= 1.2x.
WORK_PREFIX=ky-cachebench
layout=("${PROXY_CPUS-}" "${BACKEND_CPUS-}" "${CLIENT_CPUS-}" "${WRK_THREADS-}")
source "$(dirname "$0")/proxy_bench_common.sh"
[ -n "${layout[0]}" ] && PROXY_CPUS=${layout[0]}
[ -n "${layout[1]}" ] && BACKEND_CPUS=${layout[1]}
[ -n "${layout[2]}" ] && CLIENT_CPUS=${layout[2]}
[ -n "${layout[3]}" ] && WRK_THREADS=${layout[3]}

need_tools wrk nginx python3 curl
install_if_missing strace strace
install_if_missing varnishd varnish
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

# Varnish: its default rules (a max-age answer is kept), bodies in memory,
# one thread pool per core.
VARNISH_PORT=$(free_port)
mkdir -p "$WORK/varnish" && chmod 755 "$WORK/varnish"
start_pinned "$PROXY_CPUS" varnishd -F -a "127.0.0.1:$VARNISH_PORT" -b "127.0.0.1:$BACKEND_PORT" \
  -s malloc,256m -n "$WORK/varnish" -p thread_pools=2 >"$WORK/varnish.out" 2>&1
VARNISH_PID=$!
PIDS+=("$VARNISH_PID")

names=(ky nginx varnish)
ports=("$KY_PORT" "$NGINX_PORT" "$VARNISH_PORT")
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
alternate_rounds "ky=$KY_PORT" "nginx=$NGINX_PORT" "varnish=$VARNISH_PORT"
during=$(( $(backend_requests) - before ))
echo "rounds (hits/s, 1k then 100k):"
for size in 1k 100k; do
  for name in "${names[@]}"; do
    key=$name-$size
    echo "  $key:${RPS[$key]}"
    RPS[$key]=$(median ${RPS[$key]}) P99[$key]=$(median ${P99[$key]})
  done
done

echo
printf '%-8s %-8s %14s %12s %8s\n' size proxy "hits/s" "p99 ms" errors
for size in 1k 100k; do
  for name in "${names[@]}"; do
    printf '%-8s %-8s %14s %12s %8s\n' "$size" "$name" "${RPS[$name-$size]}" "${P99[$name-$size]}" "${ERR[$name-$size]}"
  done
done
echo
# The faster of the two others at each size.
faster() { python3 -c "import sys; print(max(sys.argv[1:], key=float))" "${RPS[nginx-$1]}" "${RPS[varnish-$1]}"; }
for size in 1k 100k; do
  target=1.50
  [ "$size" = 100k ] && target=1.20
  printf '%-7s hits/s  ky / nginx proxy_cache: %s  ky / Varnish: %s  ky / faster: %s  (target >= %s)\n' "$size" \
    "$(ratio "${RPS[ky-$size]}" "${RPS[nginx-$size]}")" "$(ratio "${RPS[ky-$size]}" "${RPS[varnish-$size]}")" \
    "$(ratio "${RPS[ky-$size]}" "$(faster "$size")")" "$target"
  printf '%-7s p99     ky / nginx proxy_cache: %s  ky / Varnish: %s\n' "$size" \
    "$(ratio "${P99[ky-$size]}" "${P99[nginx-$size]}")" "$(ratio "${P99[ky-$size]}" "${P99[varnish-$size]}")"
done
echo "back-end requests during the runs: $during"

echo
echo "system calls per hit (strace -c -f, wrk -c16 -d3s, 1 KiB):"
NGINX_WORKERS=$(pgrep -P "$NGINX_PID" | tr '\n' ' ')
VARNISH_CHILD=$(pgrep -P "$VARNISH_PID" | tr '\n' ' ')
for entry in "ky:$KY_PID:$KY_PORT" "nginx:$NGINX_WORKERS:$NGINX_PORT" "varnish:$VARNISH_CHILD:$VARNISH_PORT"; do
  IFS=: read -r name pids port <<<"$entry"
  read -r per requests < <(syscalls_per_request "$name" "$pids" "http://127.0.0.1:$port/1k.bin")
  printf '  %-8s %6s per hit (%s hits traced)\n' "$name" "$per" "$requests"
done
