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
# Then the engine's system calls per tunnelled MiB and per closed tunnel
# (strace -c -f, each over the case run).
#
# Environment: BUILD_DIR (default build-bench), DURATION seconds per run
# (10), CONNECTIONS (64), ROUNDS (3), CASES (the labels to run, space-separated;
# default all three), BASE_ENGINE (another KyEngine binary, e.g. a build of
# an earlier commit: it takes part in the tunnel cases as "base", on the
# same cores and by turns, and the engine's rates are also given over its).
WORK_PREFIX=ky-tunnelbench
source "$(dirname "$0")/proxy_bench_common.sh"

need_tools wrk nginx python3 curl
SELECTED=${CASES:-tunnel-1m tunnel-close page-8k}
selected() { [[ " $SELECTED " == *" $1 "* ]]; }
install_if_missing squid squid
selected page-8k && install_if_missing e2guardian e2guardian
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
if [ -n "${BASE_ENGINE:-}" ]; then
  # The base engine: the same "cp" instance in a data folder of its own.
  ENGINE_DATA=$KY_DATA ENGINE_ADMIN_PORT=$KY_ADMIN_PORT
  BASE_PORT=$(free_port)
  KY_DATA_DIR="$WORK/ky-base" write_ky_content_proxy_ini cp
  content_proxy_ini "$BASE_PORT" "ConnectPorts=$ORIGIN_PORT\r\n" >"$KY_DATA/Ky - cp - 1.ini"
  start_pinned "$PROXY_CPUS" "$BASE_ENGINE" --data-dir "$KY_DATA" >"$KY_DATA/engine.out" 2>&1
  BASE_PID=$!
  PIDS+=("$BASE_PID")
  KY_DATA=$ENGINE_DATA KY_ADMIN_PORT=$ENGINE_ADMIN_PORT
fi
start_squid

# e2guardian: the packaged configuration copied into the work folder, its
# phrase lists replaced by the keywords as banned phrases (substrings, like
# the engine's), going direct to the origin, no logging, in the foreground.
E2G_PORT="" E2G_PID=""
if selected page-8k; then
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
fi

for port in "$KY_PORT" "$KY_FILTER_PORT" "$SQUID_PORT" $E2G_PORT ${BASE_PORT:-}; do
  wait_forward_proxy "$port" "http://$ORIGIN/page.html" "$PAGE_SIZE"
done
for port in "$KY_PORT" "$SQUID_PORT" ${BASE_PORT:-}; do
  wait_forward_proxy "$port" "http://$ORIGIN/1m.bin" 1048576
  check_answer "tunnel through port $port" 1048576 -p -x "http://127.0.0.1:$port" "http://$ORIGIN/1m.bin"
done
# Both filters really read the page: the one with a keyword is refused.
for port in "$KY_FILTER_PORT" $E2G_PORT; do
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

declare -A PROXY_PID=([ky]=$KY_PID [filter]=$KY_PID [squid]=$SQUID_PID [e2guardian]=$E2G_PID [base]=${BASE_PID:-})
BASE_ENTRY=${BASE_PORT:+base=$BASE_PORT}

CASE_LINES=()
selected tunnel-1m && CASE_LINES+=("tunnel-1m ky=$KY_PORT squid=$SQUID_PORT $BASE_ENTRY")
selected tunnel-close && CASE_LINES+=("tunnel-close ky=$KY_PORT squid=$SQUID_PORT $BASE_ENTRY")
selected page-8k && CASE_LINES+=("page-8k filter=$KY_FILTER_PORT ky=$KY_PORT e2guardian=$E2G_PORT")

echo "cores: proxies ${PROXY_CPUS:-unpinned}, origin ${BACKEND_CPUS:-unpinned}, clients ${CLIENT_CPUS:-unpinned} ($WRK_THREADS threads); ${DURATION}s per run, $ROUNDS rounds; tunnel-close and page-8k with $CONNECTIONS connections"
[ -n "${BASE_ENGINE:-}" ] && echo "base engine: $BASE_ENGINE"
echo "load before the runs: $(cut -d' ' -f1-3 /proc/loadavg)"
for line in "${CASE_LINES[@]}"; do  # warm-up
  read -r label entries <<<"$line"
  for entry in $entries; do run_case "$label" "${entry#*=}" 2 >/dev/null; done
done

declare -A RATE BYTES P99 ERR PERCPU
for round in $(seq "$ROUNDS"); do
  for line in "${CASE_LINES[@]}"; do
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
for line in "${CASE_LINES[@]}"; do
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
if selected tunnel-1m; then
  echo "tunnel-1m    bytes/s    ky / squid:     $(ratio "${BYTES[tunnel-1m-ky]}" "${BYTES[tunnel-1m-squid]}")  (target >= 1.20)"
  echo "             p99        ky / squid:     $(ratio "${P99[tunnel-1m-ky]}" "${P99[tunnel-1m-squid]}")"
fi
if selected tunnel-close; then
  echo "tunnel-close tunnels/s  ky / squid:     $(ratio "${RATE[tunnel-close-ky]}" "${RATE[tunnel-close-squid]}")  (target >= 2.00)"
  echo "             p99        ky / squid:     $(ratio "${P99[tunnel-close-ky]}" "${P99[tunnel-close-squid]}")"
fi
if selected page-8k; then
  echo "page-8k      requests/s filter / ky:    $(ratio "${RATE[page-8k-filter]}" "${RATE[page-8k-ky]}")  (target >= 0.60)"
  echo "             requests/s filter / e2g:   $(ratio "${RATE[page-8k-filter]}" "${RATE[page-8k-e2guardian]}")  (target >= 2.00)"
  echo "             p99        filter / e2g:   $(ratio "${P99[page-8k-filter]}" "${P99[page-8k-e2guardian]}")"
fi
echo "per CPU second of the proxy (the cost, whatever else loads the machine):"
selected tunnel-1m && echo "  tunnel-1m ky / squid: $(ratio "${PERCPU[tunnel-1m-ky]}" "${PERCPU[tunnel-1m-squid]}")"
selected tunnel-close && echo "  tunnel-close ky / squid: $(ratio "${PERCPU[tunnel-close-ky]}" "${PERCPU[tunnel-close-squid]}")"
selected page-8k &&
  echo "  page-8k filter / ky: $(ratio "${PERCPU[page-8k-filter]}" "${PERCPU[page-8k-ky]}")   filter / e2guardian: $(ratio "${PERCPU[page-8k-filter]}" "${PERCPU[page-8k-e2guardian]}")"
if [ -n "${BASE_ENGINE:-}" ]; then
  echo "the engine over the base engine (rate, per CPU second):"
  for label in tunnel-1m tunnel-close; do
    selected "$label" || continue
    echo "  $label: $(ratio "${RATE[$label-ky]}" "${RATE[$label-base]}"), $(ratio "${PERCPU[$label-ky]}" "${PERCPU[$label-base]}")"
  done
fi

# System calls per tunnelled MiB and per closed tunnel: strace -c -f
# attached over a bounded run of the case (of each engine). Prints the
# calls per unit and the most frequent calls.
syscalls_per_tunnel() {
  local label=$1 name=$2 pid=$3 port=$4 unit=$5 out="$WORK/strace-$1-$2.txt"
  strace -c -f -o "$out" -p "$pid" 2>/dev/null &
  local tracer=$!
  sleep 1  # attached to every thread before the first tunnel
  local rate bytes
  read -r rate bytes _ _ < <(run_case "$label" "$port" 3)
  kill -INT "$tracer"
  wait "$tracer" 2>/dev/null || true
  local calls units
  calls=$(awk '$NF == "total" {print $4}' "$out")
  if [ "$unit" = MiB ]; then units=$(python3 -c "print($bytes * 3 / 1048576)"); else units=$(python3 -c "print($rate * 3)"); fi
  echo "$name system calls per $unit ($label, strace -c -f, 3 s): $(python3 -c "print(f'{$calls / max($units, 1):.1f}')")"
  awk -v units="$units" 'NR > 2 && $NF != "total" && $4 > 0 {
      u = units > 1 ? units : 1
      printf "  %-16s %6.2f%s\n", $NF, $4 / u, ($5 ~ /^[0-9]+$/ ? sprintf("  (%.2f failed)", $5 / u) : "") }' "$out" |
    sort -k2 -nr | head -n 12
}
echo
for entry in ky=$KY_PID ${BASE_PID:+base=$BASE_PID}; do
  name=KyEngine port=$KY_PORT
  [ "${entry%%=*}" = base ] && name="base KyEngine" port=$BASE_PORT
  selected tunnel-1m && syscalls_per_tunnel tunnel-1m "$name" "${entry#*=}" "$port" MiB
  selected tunnel-close && syscalls_per_tunnel tunnel-close "$name" "${entry#*=}" "$port" tunnel
done
