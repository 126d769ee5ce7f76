#!/usr/bin/env bash
# A content proxy's CONNECT tunnels against Squid's, and its content filter
# against e2guardian's phrase filter, in one run. Every proxy runs on the
# same 2 cores (pinned when the machine has at least 6), an nginx origin on
# 2 others, the load clients on the rest. The proxies take turns within each
# round (a passing load on a shared machine falls on all of them); each
# figure is the median of the rounds. Squid, e2guardian and strace are
# installed when missing. Not run in CI.
#
# Cases (load client: ky_connect_load for the tunnels, wrk for pages):
#   tunnel-1m    16 tunnels, each asking for a 1 MiB object again and again
#                inside it (plain HTTP behind CONNECT): body bytes/s.
#                Target: the engine >= 1.2x Squid's.
#   tunnel-close CONNECTIONS connections, each opening a tunnel, asking for
#                1 KiB with "Connection: close" and closing: tunnels/s.
#                Target: the engine >= 2x Squid's.
#   page-8k      an 8 KiB HTML page (absolute URI, keep-alive) holding none
#                of 10 keywords, through the engine with its content filter
#                on ("filter"), without it ("ky"), and through e2guardian
#                (going direct, the same 10 phrases its only phrase list).
#                Targets: filter >= 0.6x ky, and >= 2x e2guardian.
# Then the engine's system calls per tunnelled MiB (strace -c -f).
#
# Environment: BUILD_DIR (default build-bench), DURATION seconds per run
# (10), CONNECTIONS (64), ROUNDS (3).
WORK_PREFIX=ky-tunnelbench
source "$(dirname "$0")/proxy_bench_common.sh"

need_tools wrk nginx python3 curl
install_if_missing squid squid
install_if_missing e2guardian e2guardian
install_if_missing strace strace
build_engine
[ -n "${KY_ENGINE:-}" ] || cmake --build "$BUILD" -j4 --target ky_connect_load >/dev/null
LOAD="$BUILD/bin/ky_connect_load"
[ -x "$LOAD" ] || { echo "needs $LOAD (KY_BENCH=ON)" >&2; exit 1; }

KEYWORDS=(casino viagra lottery gambling poker jackpot betting roulette blackjack slots)

# The origin's files: 1k.bin, 1m.bin, the 8 KiB page (text, links,
# entities, a style and a script, none of the keywords) and a copy of it
# with one keyword in its text, which every filter must refuse.
ORIGIN_PORT=$(free_port)
start_backend_nginx "$ORIGIN_PORT"
head -c 1048576 /dev/zero | tr '\0' z >"$WORK/www/1m.bin"
python3 - "$WORK/www" <<'PY'
import sys
page = ('<!DOCTYPE html>\n<html><head><meta charset="utf-8"><title>Weekly news &amp; notes</title>\n'
        '<style>body { font-family: sans-serif; } p.note { color: #333; }</style>\n'
        '<script>window.dataLayer = window.dataLayer || []; function g(){dataLayer.push(arguments);}</script>\n'
        '</head><body><div id="main" class="content wide">\n')
paragraph = 0
while len(page) < 8192 - 200:
    paragraph += 1
    page += (f'<p class="note">Paragraph {paragraph}: the <a href="/articles/{paragraph}.html">report</a> on '
             'caf&eacute; prices &mdash; with <b>bold</b> and <i>italic</i> words, numbers like 3 &lt; 4, '
             'and plain text that runs on for a while.</p>\n')
page += '</div></body></html>\n'
open(f'{sys.argv[1]}/page.html', 'w').write(page)
open(f'{sys.argv[1]}/blocked.html', 'w').write(page.replace('plain text', 'Roulette text', 1))
PY
chmod 644 "$WORK/www/"*
PAGE_SIZE=$(wc -c <"$WORK/www/page.html")
ORIGIN="127.0.0.1:$ORIGIN_PORT"

# KyEngine: "cp" relays and tunnels (CONNECT to the origin's port allowed),
# "filter" beside it has the content filter on with the keywords.
KY_PORT=$(free_port)
KY_FILTER_PORT=$(free_port)
write_ky_content_proxy_ini cp filter
content_proxy_ini "$KY_PORT" "ConnectPorts=$ORIGIN_PORT\r\n" >"$KY_DATA/Ky - cp - 1.ini"
content_proxy_ini "$KY_FILTER_PORT" \
  "ContentFilterEnabled=1\r\nContentFilterKeywords=$(IFS=';'; echo "${KEYWORDS[*]}")\r\n" >"$KY_DATA/Ky - filter - 1.ini"
start_ky_engine
start_squid

# e2guardian: the packaged configuration copied into the work folder, its
# phrase lists replaced by the keywords as banned phrases (substrings, like
# the engine's), going direct to the origin, no logging, in the foreground.
E2G_PORT=$(free_port)
E2G="$WORK/e2guardian"
cp -r /etc/e2guardian "$E2G"
grep -rlZ /etc/e2guardian "$E2G" | xargs -0 sed -i "s#/etc/e2guardian#$E2G#g"
printf '<%s>\n' "${KEYWORDS[@]}" >"$E2G/lists/bannedphraselist"
: >"$E2G/lists/weightedphraselist"
: >"$E2G/lists/exceptionphraselist"
sed -i -e "s#^filterports = .*#filterports = $E2G_PORT#" -e "s#^filterip =.*#filterip = 127.0.0.1#" \
  -e 's#^loglevel = .*#loglevel = 0#' -e 's#^nodaemon = .*#nodaemon = on#' -e 's#^nologger = .*#nologger = on#' \
  "$E2G/e2guardian.conf"
echo "pidfilename = '$E2G/e2guardian.pid'" >>"$E2G/e2guardian.conf"
chmod -R a+rX "$E2G"
start_pinned "$PROXY_CPUS" e2guardian -N -c "$E2G/e2guardian.conf" >"$E2G/out.log" 2>&1
E2G_PID=$!
# It lingers for minutes after SIGTERM (its workers wind down one by one).
trap 'kill -KILL "$E2G_PID" 2>/dev/null || true; cleanup' EXIT

for port in "$KY_PORT" "$KY_FILTER_PORT" "$SQUID_PORT" "$E2G_PORT"; do
  wait_forward_proxy "$port" "http://$ORIGIN/page.html" "$PAGE_SIZE"
done
for port in "$KY_PORT" "$SQUID_PORT"; do
  wait_forward_proxy "$port" "http://$ORIGIN/1m.bin" 1048576
  check_answer "tunnel through port $port" 1048576 -p -x "http://127.0.0.1:$port" "http://$ORIGIN/1m.bin"
done
# Both filters really read the page: the one with a keyword is refused.
for port in "$KY_FILTER_PORT" "$E2G_PORT"; do
  if curl -s --max-time 10 -x "http://127.0.0.1:$port" "http://$ORIGIN/blocked.html" | grep -q 'Roulette text'; then
    echo "the filter on port $port passed a page with a keyword" >&2
    exit 1
  fi
done

cat >"$WORK/page.lua" <<LUA
wrk.path = "http://$ORIGIN/page.html"
wrk.headers["Host"] = "$ORIGIN"
LUA

# "<rate> <bytes/s> <p99 ms> <errors>" of case $1 through the proxy on
# port $2.
run_case() {
  local label=$1 port=$2 seconds=${3:-$DURATION}
  case $label in
    tunnel-1m)
      pinned "$CLIENT_CPUS" "$LOAD" --proxy "$port" --target "$ORIGIN" --path /1m.bin --connections 16 \
        --threads "$WRK_THREADS" --seconds "$seconds" ;;
    tunnel-close)
      pinned "$CLIENT_CPUS" "$LOAD" --proxy "$port" --target "$ORIGIN" --path /1k.bin --connections "$CONNECTIONS" \
        --threads "$WRK_THREADS" --seconds "$seconds" --close ;;
    page-8k)
      read -r rps p99 errors < <(DURATION=$seconds wrk_run -s "$WORK/page.lua" "http://127.0.0.1:$port")
      echo "$rps $(python3 -c "print(round($rps * $PAGE_SIZE))") $p99 $errors" ;;
  esac
}

declare -A PROXY_PID=([ky]=$KY_PID [filter]=$KY_PID [squid]=$SQUID_PID [e2guardian]=$E2G_PID)

CASES=("tunnel-1m ky=$KY_PORT squid=$SQUID_PORT"
  "tunnel-close ky=$KY_PORT squid=$SQUID_PORT"
  "page-8k filter=$KY_FILTER_PORT ky=$KY_PORT e2guardian=$E2G_PORT")

echo "cores: proxies ${PROXY_CPUS:-unpinned}, origin ${BACKEND_CPUS:-unpinned}, clients ${CLIENT_CPUS:-unpinned} ($WRK_THREADS threads); ${DURATION}s per run, $ROUNDS rounds; tunnel-close and page-8k with $CONNECTIONS connections"
echo "load before the runs: $(cut -d' ' -f1-3 /proc/loadavg)"
for line in "${CASES[@]}"; do  # warm-up
  read -r label entries <<<"$line"
  for entry in $entries; do run_case "$label" "${entry#*=}" 2 >/dev/null; done
done

declare -A RATE BYTES P99 ERR PERCPU
for round in $(seq "$ROUNDS"); do
  for line in "${CASES[@]}"; do
    read -r -a entries <<<"$line"
    label=${entries[0]} entries=("${entries[@]:1}")
    # Alternate the order, so that no proxy always follows another.
    [ $((round % 2)) = 0 ] && entries=($(printf '%s\n' "${entries[@]}" | tac))
    for entry in "${entries[@]}"; do
      key=$label-${entry%%=*}
      cpu=$(cpu_seconds "${PROXY_PID[${entry%%=*}]}")
      read -r rate bytes p99 errors < <(run_case "$label" "${entry#*=}")
      cpu=$(python3 -c "print(max($(cpu_seconds "${PROXY_PID[${entry%%=*}]}") - $cpu, 0.01))")
      RATE[$key]="${RATE[$key]:-} $rate" BYTES[$key]="${BYTES[$key]:-} $bytes" P99[$key]="${P99[$key]:-} $p99"
      # Per CPU second of the proxy: rate x run time / CPU seconds used.
      PERCPU[$key]="${PERCPU[$key]:-} $(python3 -c "print(f'{$rate * $DURATION / $cpu:.1f}')")"
      ERR[$key]=$(( ${ERR[$key]:-0} + errors ))
    done
  done
done

echo
printf '%-26s %12s %14s %10s %7s %14s   %s\n' case "rate/s" "MB/s" "p99 ms" errors "per CPU-s" "rounds (rate/s)"
for line in "${CASES[@]}"; do
  read -r label entries <<<"$line"
  for entry in $entries; do
    key=$label-${entry%%=*}
    rounds=${RATE[$key]}
    RATE[$key]=$(median ${RATE[$key]}) BYTES[$key]=$(median ${BYTES[$key]}) P99[$key]=$(median ${P99[$key]})
    PERCPU[$key]=$(median ${PERCPU[$key]})
    printf '%-26s %12s %14s %10s %7s %14s  %s\n' "$key" "${RATE[$key]}" \
      "$(python3 -c "print(f'{${BYTES[$key]} / 1e6:.1f}')")" "${P99[$key]}" "${ERR[$key]}" "${PERCPU[$key]}" "$rounds"
  done
done
echo
echo "tunnel-1m    bytes/s    ky / squid:     $(ratio "${BYTES[tunnel-1m-ky]}" "${BYTES[tunnel-1m-squid]}")  (target >= 1.20)"
echo "             p99        ky / squid:     $(ratio "${P99[tunnel-1m-ky]}" "${P99[tunnel-1m-squid]}")"
echo "tunnel-close tunnels/s  ky / squid:     $(ratio "${RATE[tunnel-close-ky]}" "${RATE[tunnel-close-squid]}")  (target >= 2.00)"
echo "             p99        ky / squid:     $(ratio "${P99[tunnel-close-ky]}" "${P99[tunnel-close-squid]}")"
echo "page-8k      requests/s filter / ky:    $(ratio "${RATE[page-8k-filter]}" "${RATE[page-8k-ky]}")  (target >= 0.60)"
echo "             requests/s filter / e2g:   $(ratio "${RATE[page-8k-filter]}" "${RATE[page-8k-e2guardian]}")  (target >= 2.00)"
echo "             p99        filter / e2g:   $(ratio "${P99[page-8k-filter]}" "${P99[page-8k-e2guardian]}")"
echo "per CPU second of the proxy (the cost, whatever else loads the machine):"
echo "  tunnel-1m ky / squid: $(ratio "${PERCPU[tunnel-1m-ky]}" "${PERCPU[tunnel-1m-squid]}")   tunnel-close ky / squid: $(ratio "${PERCPU[tunnel-close-ky]}" "${PERCPU[tunnel-close-squid]}")"
echo "  page-8k filter / ky: $(ratio "${PERCPU[page-8k-filter]}" "${PERCPU[page-8k-ky]}")   filter / e2guardian: $(ratio "${PERCPU[page-8k-filter]}" "${PERCPU[page-8k-e2guardian]}")"

# System calls per tunnelled MiB: strace -c -f attached over a bounded run.
echo
strace -c -f -o "$WORK/strace-tunnel.txt" -p "$KY_PID" 2>/dev/null &
tracer=$!
sleep 1  # attached to every thread before the first tunnel
read -r _ bytes _ _ < <(run_case tunnel-1m "$KY_PORT" 3)
kill -INT "$tracer"
wait "$tracer" 2>/dev/null || true
calls=$(awk '$NF == "total" {print $4}' "$WORK/strace-tunnel.txt")
echo "KyEngine system calls per tunnelled MiB (strace -c -f, 16 tunnels, 3 s): $(python3 -c "print(f'{$calls / max($bytes * 3 / 1048576, 1):.1f}')")"
awk 'NR > 2 && $NF != "total" && $4 > 0 {print "  " $NF, $4}' "$WORK/strace-tunnel.txt" | sort -k2 -nr | head -n 6
