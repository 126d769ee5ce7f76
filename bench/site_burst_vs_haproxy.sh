#!/usr/bin/env bash
# A burst of 1,000 clients at once (wrk -c1000) on a site with one back-end
# server and the default server settings (at most 128 requests at once on
# it), beside HAProxy in front of the same back end (one server, no
# maxconn), each proxy on the same 2 cores, the back end (nginx, 1 KiB
# file) on 2 others. Each round runs the burst on each proxy by turns, then
# 64 clients for 2 s right after it (what a burst leaves behind). Prints
# every run's count of answers by status class and its socket errors, the
# median rates and the engine's ratio to HAProxy. HAProxy is installed when
# missing. Not run in CI.
#
# Environment: BUILD_DIR (default build-bench) or KY_ENGINE, DURATION
# seconds per burst (10), CONNECTIONS (1000), ROUNDS (3; the figures are
# medians). Targets: every answer 2xx, no socket error, requests/s >= 1.0x
# HAProxy's.
WORK_PREFIX=ky-burstbench
CONNECTIONS=${CONNECTIONS:-1000}
source "$(dirname "$0")/proxy_bench_common.sh"

need_tools wrk nginx python3 curl
install_if_missing haproxy haproxy
build_engine
# The listener takes every client of the burst: only the back-end server's
# cap limits the site.
KY_CLIENT_LIMIT=$((CONNECTIONS * 4))
start_site_proxies

# Answers counted by status class over all of wrk's threads; prints
# "<requests/s> <1xx> <2xx> <3xx> <4xx> <5xx> <socket errors>".
cat >"$WORK/classes.lua" <<'LUA'
local threads = {}
function setup(thread) table.insert(threads, thread) end
function init(args) c1, c2, c3, c4, c5 = 0, 0, 0, 0, 0 end
function response(status, headers, body)
  if status < 200 then c1 = c1 + 1
  elseif status < 300 then c2 = c2 + 1
  elseif status < 400 then c3 = c3 + 1
  elseif status < 500 then c4 = c4 + 1
  else c5 = c5 + 1 end
end
function done(summary, latency, requests)
  local n = {0, 0, 0, 0, 0}
  for _, t in ipairs(threads) do
    for i = 1, 5 do n[i] = n[i] + t:get("c" .. i) end
  end
  local e = summary.errors
  io.write(string.format("classes %.0f %d %d %d %d %d %d\n", summary.requests / (summary.duration / 1e6),
                         n[1], n[2], n[3], n[4], n[5], e.connect + e.read + e.write + e.timeout))
end
LUA

# One run of `clients` connections for `seconds` on port $3: the classes line.
classes_run() {
  local clients=$1 seconds=$2 port=$3
  pinned "$CLIENT_CPUS" wrk -t"$WRK_THREADS" -c"$clients" -d"${seconds}s" -s "$WORK/classes.lua" \
    "http://127.0.0.1:$port/1k.bin" | awk '/^classes / {print $2, $3, $4, $5, $6, $7, $8}'
}

echo "cores: proxies ${PROXY_CPUS:-unpinned}, back end ${BACKEND_CPUS:-unpinned}, wrk ${CLIENT_CPUS:-unpinned} ($WRK_THREADS threads); bursts of $CONNECTIONS connections for ${DURATION}s, then 64 for 2s"
echo "load before the runs: $(cut -d' ' -f1-3 /proc/loadavg)"
for port in "$KY_PORT" "$HAPROXY_PORT"; do classes_run 64 2 "$port" >/dev/null; done  # warm-up

declare -A RATES
bad=0
printf '%-6s %-8s %-6s %10s %9s %6s %6s %6s %6s %7s\n' round proxy run "req/s" 2xx 1xx 3xx 4xx 5xx errors
for round in $(seq "$ROUNDS"); do
  for entry in "ky=$KY_PORT" "haproxy=$HAPROXY_PORT"; do
    name=${entry%%=*} port=${entry#*=}
    for run in burst after; do
      if [ "$run" = burst ]; then
        line=$(classes_run "$CONNECTIONS" "$DURATION" "$port")
      else
        line=$(classes_run 64 2 "$port")
      fi
      read -r rps c1 c2 c3 c4 c5 errors <<<"$line"
      printf '%-6s %-8s %-6s %10s %9s %6s %6s %6s %6s %7s\n' "$round" "$name" "$run" "$rps" "$c2" "$c1" "$c3" "$c4" "$c5" "$errors"
      if [ "$run" = burst ]; then RATES[$name]="${RATES[$name]:-} $rps"; fi
      if [ $((c1 + c3 + c4 + c5 + errors)) -ne 0 ]; then bad=$((bad + 1)); fi
    done
  done
done

echo
KY_RATE=$(median ${RATES[ky]}) HAPROXY_RATE=$(median ${RATES[haproxy]})
echo "burst of $CONNECTIONS, median requests/s: ky $KY_RATE, haproxy $HAPROXY_RATE"
echo "ky / haproxy: $(ratio "$KY_RATE" "$HAPROXY_RATE")  (target >= 1.00)"
echo "runs with an answer other than 2xx or a socket error: $bad  (target 0)"
