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

start_site_proxies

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
# Each figure is the median of the rounds.
alternate_rounds "ky=$KY_PORT" "nginx=$NGINX_PORT" "haproxy=$HAPROXY_PORT"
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
