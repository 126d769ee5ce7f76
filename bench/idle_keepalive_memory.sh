#!/usr/bin/env bash
# Memory of idle keep-alive clients: CLIENTS (10,000, fewer when the
# descriptor limit cannot be raised to twice that) clients each fetch
# 1k.bin through a KyEngine site, nginx and HAProxy (the same setup as
# reverse_proxy_vs_nginx_haproxy.sh, one nginx back end) and then stay
# idle. For each proxy, in the same run: its resident memory (all its
# processes) before, with the clients idle for SETTLE s (5), and SETTLE s
# after they closed;
# the cost per client (KyEngine's includes the back-end connection each
# of its clients keeps) and what is left after they closed, over ROUNDS
# rounds (3) so that growth from round to round shows. HAProxy is
# installed when missing. Not run in CI.
#
# Targets for KyEngine: at most 16 KiB per idle client; after they close,
# resident memory within 20% of what it was before they came.
WORK_PREFIX=ky-idlemem
source "$(dirname "$0")/proxy_bench_common.sh"

CLIENTS=${CLIENTS:-10000}
ROUNDS=${ROUNDS:-3}
SETTLE=${SETTLE:-5}
PROXIES=${PROXIES:-ky nginx haproxy}

# Each client costs the engine two descriptors (its back-end connection)
# and HAProxy two as well: fewer clients where the descriptor limit cannot
# be raised far enough.
FILES=$(ulimit -n)
if [ "$CLIENTS" -gt $(((FILES - 1500) / 2)) ]; then
  echo "descriptor limit $FILES: $(((FILES - 1500) / 2)) clients instead of $CLIENTS"
  CLIENTS=$(((FILES - 1500) / 2))
fi

need_tools nginx python3 curl
install_if_missing haproxy haproxy
build_engine

KY_CLIENT_LIMIT=$((CLIENTS + 1000)) HAPROXY_MAXCONN=$((CLIENTS + 500)) start_site_proxies

# Resident KiB of a process and its children (nginx's workers).
rss_kib() {
  local pid total=0 kib
  for pid in "$1" $(pgrep -P "$1" || true); do
    kib=$(awk '/^VmRSS:/ {print $2}' "/proc/$pid/status" 2>/dev/null || echo 0)
    total=$((total + ${kib:-0}))
  done
  echo "$total"
}

# One round for a proxy: "<before KiB> <with clients KiB> <after KiB> <idle clients>".
round() {
  local pid=$1 port=$2 before during after ready
  before=$(rss_kib "$pid")
  coproc CLIENT { exec python3 "$ROOT/bench/idle_clients.py" 127.0.0.1 "$port" /1k.bin "$CLIENTS"; }
  read -r _ ready failed <&"${CLIENT[0]}"
  sleep "$SETTLE"  # idle for a while: what an idle client holds
  during=$(rss_kib "$pid")
  echo >&"${CLIENT[1]}"
  read -r _ <&"${CLIENT[0]}"
  wait "$CLIENT_PID" 2>/dev/null || true
  sleep "$SETTLE"
  after=$(rss_kib "$pid")
  if [ "$failed" != 0 ]; then echo "  ($failed clients of $CLIENTS were refused or failed)" >&2; fi
  echo "$before $during $after $ready"
}

echo "$CLIENTS idle keep-alive clients per round, $ROUNDS rounds; proxies on ${PROXY_CPUS:-all} cores"
echo "load before the runs: $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-8s %5s %12s %16s %12s %14s %12s\n' proxy round "before KiB" "with clients KiB" "after KiB" "KiB per client" "after/before"
declare -A PER LEFT
for name in $PROXIES; do
  case $name in
    ky) pid=$KY_PID port=$KY_PORT ;;
    nginx) pid=$NGINX_PID port=$NGINX_PORT ;;
    haproxy) pid=$HAPROXY_PID port=$HAPROXY_PORT ;;
  esac
  first_before=""
  for r in $(seq "$ROUNDS"); do
    read -r before during after ready < <(round "$pid" "$port")
    first_before=${first_before:-$before}
    per=$(python3 -c "print(f'{($during - $before) / max($ready, 1):.1f}')")
    left=$(python3 -c "print(f'{$after / $first_before:.2f}')")
    printf '%-8s %5s %12s %16s %12s %14s %12s\n' "$name" "$r" "$before" "$during" "$after" "$per" "$left"
    PER[$name]=$per LEFT[$name]=$left
  done
done

echo
for name in $PROXIES; do
  printf '%-8s %6s KiB per idle client, after the last round %s x the memory before the first\n' \
    "$name" "${PER[$name]}" "${LEFT[$name]}"
done
echo "KyEngine targets: <= 16 KiB per idle client (its back-end connection included); after <= 1.20 x before"
