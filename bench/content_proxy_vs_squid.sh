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
# EDITS=1: settings change during the runs. The engine is measured as it
# is ("ky") and while SET_CPROXY_IP_FIREWALL_MODE_DATA (a client list that
# keeps wrk admitted) is posted to its administration port every 100 ms
# ("ky-edits"); Squid while "squid -k reconfigure" runs every second
# ("squid-reconf"). The posting and reconfiguring loops run on wrk's cores.
# Targets: ky-edits >= 0.95x ky, and >= 3.0x squid-reconf.
#
# FLOOR=1: bench/ky_answer_floor (two threads that send a fixed answer of
# the same size for every request, parsing nothing) takes its turn on the
# same cores as "floor": the most any server can answer here, against
# which both proxies' rates are given as shares.
WORK_PREFIX=ky-cpbench
source "$(dirname "$0")/proxy_bench_common.sh"

need_tools wrk nginx python3 curl
install_if_missing squid squid
install_if_missing strace strace
build_engine

# CACHE=1: both proxies answer from their memory caches (the origin's file
# is fresh for an hour); the origin's requests during each proxy's runs are
# counted, and a round in which the origin answered more than 100 of them
# is shown but left out of that proxy's median (Squid's workers sometimes
# stop answering from their shared cache for a while). Target: hits/s >=
# 3.0x Squid's.
CACHE=${CACHE:-0}
ORIGIN_PORT=$(free_port)
if [ "$CACHE" = 1 ]; then
  export KY_CACHE=1 SQUID_CACHE=1
  start_backend_nginx "$ORIGIN_PORT" "access_log $WORK/backend/access.log; expires 1h;"
else
  start_backend_nginx "$ORIGIN_PORT"
fi
origin_requests() { if [ "$CACHE" = 1 ]; then wc -l <"$WORK/backend/access.log"; else echo 0; fi; }
declare -A ORIGIN
TARGET="http://127.0.0.1:$ORIGIN_PORT/1k.bin"

AUTH=${AUTH:-}
[ -z "$AUTH" ] || [ "$AUTH" = basic ] || { echo "AUTH is basic or empty" >&2; exit 1; }
EDITS=${EDITS:-}
[ -z "$EDITS" ] || [ "$EDITS" = 1 ] || { echo "EDITS is 1 or empty" >&2; exit 1; }
[ -z "$EDITS" ] || [ -z "$AUTH" ] || { echo "EDITS and AUTH are measured apart" >&2; exit 1; }
BENCH_USER=bench BENCH_PASSWORD=bench-pass
PROXY_USER=()
[ "$AUTH" = basic ] && PROXY_USER=(-U "$BENCH_USER:$BENCH_PASSWORD")

# KyEngine: one content-proxy instance "cp" (with AUTH, asking for Basic,
# and "open" beside it without), no site.
KY_PORT=$(free_port)
KY_OPEN_PORT=$(free_port)
if [ "$AUTH" = basic ]; then
  write_ky_content_proxy_ini cp open
  # The stored password is byte-complemented.
  content_proxy_ini "$KY_PORT" "AuthType=1\r\nAuthUserData=$BENCH_USER*" >"$KY_DATA/Ky - cp - 1.ini"
  python3 -c "import sys; sys.stdout.buffer.write(bytes(0xFF ^ b for b in sys.argv[1].encode()) + b'\r\n')" \
    "$BENCH_PASSWORD" >>"$KY_DATA/Ky - cp - 1.ini"
  content_proxy_ini "$KY_OPEN_PORT" >"$KY_DATA/Ky - open - 1.ini"
else
  write_ky_content_proxy_ini cp
  content_proxy_ini "$KY_PORT" >"$KY_DATA/Ky - cp - 1.ini"
fi
start_ky_engine

ACCESS="http_access allow all"
if [ "$AUTH" = basic ]; then
  mkdir -p "$WORK/squid"
  printf '%s:%s\n' "$BENCH_USER" "$(openssl passwd -apr1 "$BENCH_PASSWORD")" >"$WORK/squid/passwd"
  chmod 644 "$WORK/squid/passwd"
  ACCESS="auth_param basic program /usr/lib/squid/basic_ncsa_auth $WORK/squid/passwd
auth_param basic children 2
auth_param basic realm bench
acl users proxy_auth REQUIRED
http_access allow users
http_access deny all"
fi
start_squid "$ACCESS"

ENTRIES=("ky:$KY_PORT" "squid:$SQUID_PORT")
[ "$AUTH" = basic ] && ENTRIES+=("ky-open:$KY_OPEN_PORT")
[ "$EDITS" = 1 ] && ENTRIES=("ky:$KY_PORT" "ky-edits:$KY_PORT" "squid-reconf:$SQUID_PORT")
FLOOR=${FLOOR:-}
if [ "$FLOOR" = 1 ]; then
  FLOOR_PORT=$(free_port)
  start_pinned "$PROXY_CPUS" "$BUILD/bin/ky_answer_floor" --port "$FLOOR_PORT" --body-size 1024
  PIDS+=("$!")
  wait_port "$FLOOR_PORT"
  ENTRIES+=("floor:$FLOOR_PORT")
fi

# What changes while an entry is measured (EDITS): started before its wrk
# run, stopped after it. Without an administration password the engine
# serves loopback peers; the list always holds wrk's address.
cat >"$WORK/edits.py" <<'PY'
import http.client, sys, time
port, n = int(sys.argv[1]), 0
start = time.monotonic()
while True:
    body = ('<?xml version="1.0"?>\n<message><type>request</type><adminlogindata><username></username>'
            '<password></password></adminlogindata><requestType>SET_CPROXY_IP_FIREWALL_MODE_DATA</requestType>'
            f'<data><serverName>cp</serverName><filterMode>0</filterMode>'
            f'<filterData>127.0.0.1,10.0.{n % 256}.x</filterData></data></message>\n')
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
    connection.request("POST", "/", body.encode(), {"Content-Type": "application/xml"})
    answer = connection.getresponse().read()
    connection.close()
    if b"<result>true</result>" not in answer:
        sys.exit(f"SET_CPROXY_IP_FIREWALL_MODE_DATA answered {answer[:300]!r}")
    n += 1
    time.sleep(max(0.0, start + n * 0.1 - time.monotonic()))
PY
DISTURBER=""
start_disturber() {
  case $1 in
    ky-edits)
      start_pinned "$CLIENT_CPUS" python3 "$WORK/edits.py" "$KY_ADMIN_PORT"
      DISTURBER=$!
      ;;
    squid-reconf)
      start_pinned "$CLIENT_CPUS" bash -c "while sleep 1; do squid -f '$WORK/squid/squid.conf' -n 'kybench$$' -k reconfigure; done"
      DISTURBER=$!
      ;;
  esac
}
stop_disturber() {
  [ -n "$DISTURBER" ] || return 0
  kill "$DISTURBER" 2>/dev/null || true
  wait "$DISTURBER" 2>/dev/null || true
  DISTURBER=""
}
for entry in "${ENTRIES[@]}"; do
  [ "${entry%%:*}" = floor ] || wait_forward_proxy "${entry#*:}" "$TARGET" 1024 "${PROXY_USER[@]}"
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
  # With CACHE, until a warm-up sends nothing to the origin: Squid's
  # workers sometimes keep fetching the file for a while before one of
  # them stores it in the shared cache.
  for _ in $(seq 10); do
    before=$(origin_requests)
    pinned "$CLIENT_CPUS" wrk -t"$WRK_THREADS" -c"$CONNECTIONS" -d2s -s "$WORK/absolute.lua" "http://127.0.0.1:$port" >/dev/null
    [ $(( $(origin_requests) - before )) -le 100 ] && break
  done
done
# The proxies take turns within each round (a passing load on a shared
# machine falls on both); each figure is the median of the rounds.
declare -A RPS P99 ERR MISSED
for round in $(seq "$ROUNDS"); do
  for entry in "${ENTRIES[@]}"; do
    name=${entry%%:*} port=${entry#*:}
    start_disturber "$name"
    before=$(origin_requests)
    read -r rps p99 errors < <(wrk_run -s "$WORK/absolute.lua" "http://127.0.0.1:$port")
    fetched=$(( $(origin_requests) - before ))
    ORIGIN[$name]=$(( ${ORIGIN[$name]:-0} + fetched ))
    stop_disturber
    ERR[$name]=$(( ${ERR[$name]:-0} + errors ))
    if [ "$fetched" -gt 100 ]; then
      # Not a round of cache hits: shown, but left out of the medians.
      MISSED[$name]="${MISSED[$name]:-} $rps"
      continue
    fi
    RPS[$name]="${RPS[$name]:-} $rps" P99[$name]="${P99[$name]:-} $p99"
  done
done
NAMES=("${ENTRIES[@]%%:*}")
echo "rounds (requests/s):"
for name in "${NAMES[@]}"; do
  echo "  $name:${RPS[$name]:- (none)}${MISSED[$name]:+  (left out, origin fetched during the round:${MISSED[$name]})}"
  if [ -z "${RPS[$name]:-}" ]; then
    echo "no round of $name answered from its cache; run again" >&2
    exit 1
  fi
  RPS[$name]=$(median ${RPS[$name]}) P99[$name]=$(median ${P99[$name]})
done
echo
printf '%-8s %14s %10s %8s\n' proxy "req/s" "p99 ms" errors
for name in "${NAMES[@]}"; do
  printf '%-8s %14s %10s %8s\n' "$name" "${RPS[$name]}" "${P99[$name]}" "${ERR[$name]}"
done
echo
if [ "$EDITS" = 1 ]; then
  echo "requests/s ky during edits / without: $(ratio "${RPS[ky-edits]}" "${RPS[ky]}")  (target >= 0.95)"
  echo "requests/s ky during edits / squid during reconfigures: $(ratio "${RPS[ky-edits]}" "${RPS[squid-reconf]}")  (target >= 3.00)"
  echo "p99        ky during edits / squid during reconfigures: $(ratio "${P99[ky-edits]}" "${P99[squid-reconf]}")"
  exit 0
fi
echo "requests/s ky / squid: $(ratio "${RPS[ky]}" "${RPS[squid]}")  (target >= 3.00)"
echo "p99        ky / squid: $(ratio "${P99[ky]}" "${P99[squid]}")"
if [ "$CACHE" = 1 ]; then
  for name in "${NAMES[@]}"; do
    echo "origin requests during the runs of $name: ${ORIGIN[$name]}"
    # Rounds with more than a few are not of cache hits and were left out.
    [ -z "${MISSED[$name]:-}" ] || echo "  $(echo ${MISSED[$name]} | wc -w) round(s) of $name left out"
  done
fi
if [ "$FLOOR" = 1 ]; then
  echo "requests/s ky / floor: $(ratio "${RPS[ky]}" "${RPS[floor]}"), squid / floor: $(ratio "${RPS[squid]}" "${RPS[floor]}")"
fi
if [ "$AUTH" = basic ]; then
  echo "requests/s ky with Basic / without: $(ratio "${RPS[ky]}" "${RPS[ky-open]}")  (target >= 0.95)"
fi

echo
read -r per requests < <(syscalls_per_request ky "$KY_PID" -s "$WORK/absolute.lua" "http://127.0.0.1:$KY_PORT")
echo "KyEngine system calls per request (strace -c -f, wrk -c16 -d3s): $per ($requests requests traced)"
SQUID_KIDS=$(pgrep -P "$SQUID_PID" | tr '\n' ' ')
read -r per requests < <(syscalls_per_request squid "$SQUID_KIDS" -s "$WORK/absolute.lua" "http://127.0.0.1:$SQUID_PORT")
echo "Squid system calls per request (its kids alike): $per ($requests requests traced)"
