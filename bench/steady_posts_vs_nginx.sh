#!/usr/bin/env bash
# A steady flow of 1 KiB POSTs through the engine's site and content proxy
# beside nginx as a reverse proxy, each in a network namespace of its own
# where TIME_WAIT ports are not reused (net.ipv4.tcp_tw_reuse=0), as
# towards every address but loopback: a proxy that closes its back-end
# connections first keeps a TIME_WAIT for each and, at a few hundred new
# connections a second, runs out of local ports (28,232) and fails. The
# back end is nginx answering every POST with a 1 KiB file. Cases, in
# alternating rounds of one run:
#   site, proxy    the working tree's KyEngine (a POST goes on a back-end
#                  connection of its own, which the back end closes)
#   nginx          nginx's default: a new upstream connection per request,
#                  HTTP/1.0, closed by the back end
#   nginx-tls13    over https only: nginx's default, but offering TLS 1.3
#                  as well (proxy_ssl_protocols of nginx 1.23.4 and later;
#                  Debian 12's nginx offers up to TLS 1.2)
#   nginx-pool     nginx with an upstream keep-alive pool
#   base-site, base-proxy   BASE_ENGINE (a KyEngine built elsewhere), when set
# With BACKEND_SCHEME=https the back end speaks TLS only (nginx's session
# defaults: tickets), the site verifies its certificate, nginx reaches it
# at its defaults (sessions resumed, no verification), and the content
# proxy, whose clients name http origins, sits out.
# Prints per case the median POSTs/s, the failures (socket errors and
# answers other than 2xx) summed over the rounds, and at each run's end the
# TIME_WAITs towards the back end on the proxy's side and on the back
# end's, the proxy's open connections to the back end and its CPU time
# (user and system, all its processes) per POST (medians); over
# https also the share of the back end's TLS connections that resumed a
# session (median, from its log of $ssl_session_reused) and the TLS
# version most of them used (the back end, at Debian 12's nginx defaults,
# speaks up to TLS 1.2).
# Needs root (unshare -n). Not run in CI.
#
# Environment: DURATION seconds per run (20), CONNECTIONS (64), ROUNDS (3),
# BACKEND_SCHEME (http), BASE_ENGINE (a KyEngine binary), KY_ENGINE (as
# proxy_bench_common.sh).
WORK_PREFIX=ky-postbench
DURATION=${DURATION:-20}
source "$(dirname "$0")/proxy_bench_common.sh"

need_tools wrk nginx python3 curl unshare ip ss

# One run in the namespace this process is in: "$1" is the case. Prints
# "<POSTs/s> <failures> <TIME_WAIT proxy side> <TIME_WAIT back end side>
# <open from the proxy> <proxy's CPU µs per POST> <% of TLS connections
# resumed> <TLS version>"
# (the last two "-" over http).
one_run() {
  local case=$1
  build_engine
  ip link set lo up
  sysctl -qw net.ipv4.tcp_tw_reuse=0
  BACKEND_PORT=$(free_port)
  local log='access_log off;'
  if [ "$BACKEND_SCHEME" = https ]; then
    log="log_format reuse \"\$ssl_session_reused \$ssl_protocol\"; access_log $WORK/backend/reuse.log reuse buffer=64k flush=1s;"
  fi
  start_backend_nginx "$BACKEND_PORT" "$log"' error_page 405 =200 $uri;'
  local binary="$BUILD/bin/KyEngine" port url proxyPid
  [[ $case == base-* ]] && binary=$BASE_ENGINE
  case $case in
    site | base-site)
      start_ky_site_and_proxy "$binary"
      port=$KY_PORT url="http://127.0.0.1:$port/1k.bin" proxyPid=$KY_PID
      ;;
    proxy | base-proxy)
      start_ky_site_and_proxy "$binary"
      port=$KY_PROXY_PORT url="http://127.0.0.1:$port" proxyPid=$KY_PID
      ;;
    nginx)
      NGINX_UPSTREAM=default start_front_nginx
      port=$NGINX_PORT url="http://127.0.0.1:$port/1k.bin" proxyPid=$NGINX_PID
      ;;
    nginx-tls13)
      NGINX_UPSTREAM=default start_front_nginx 'proxy_ssl_protocols TLSv1.2 TLSv1.3;'
      port=$NGINX_PORT url="http://127.0.0.1:$port/1k.bin" proxyPid=$NGINX_PID
      ;;
    nginx-pool)
      start_front_nginx
      port=$NGINX_PORT url="http://127.0.0.1:$port/1k.bin" proxyPid=$NGINX_PID
      ;;
  esac
  wait_port "$port"
  write_post_scripts
  local script="$WORK/post.lua" check=("$url")
  if [[ $case == *proxy ]]; then
    script="$WORK/absolute-post.lua" check=(-x "http://127.0.0.1:$port" "http://127.0.0.1:$BACKEND_PORT/1k.bin")
  fi
  check_answer "$case" 1024 --data-binary @"$WORK/www/1k.bin" "${check[@]}"
  local rps errors cpu cost
  cpu=$(cpu_seconds "$proxyPid")
  read -r rps _ errors < <(wrk_run -s "$script" "$url")
  cost=$(python3 -c "print(f'{($(cpu_seconds "$proxyPid") - $cpu) * 1e6 / max($rps * $DURATION, 1):.0f}')")
  local proxySide backendSide open
  proxySide=$(ss -Htan state time-wait "( dport = :$BACKEND_PORT )" | wc -l)
  backendSide=$(ss -Htan state time-wait "( sport = :$BACKEND_PORT )" | wc -l)
  open=$(ss -Htan state established "( dport = :$BACKEND_PORT )" | wc -l)
  local resumed=- protocol=-
  if [ "$BACKEND_SCHEME" = https ]; then
    sleep 1.5  # the back end's log buffers are flushed
    resumed=$(awk '{ n++ } $1 == "r" { r++ } END { printf "%.1f", n ? 100 * r / n : 0 }' "$WORK/backend/reuse.log")
    protocol=$(awk '{ print $2 }' "$WORK/backend/reuse.log" | sort | uniq -c | sort -rn | awk 'NR == 1 { print $2 }')
  fi
  echo "$rps $errors $proxySide $backendSide $open $cost $resumed $protocol"
}

# KyEngine ($1) with a site whose default rule leads to the back end and a
# content proxy, both keep-alive, nothing cached. Sets KY_PORT,
# KY_PROXY_PORT.
start_ky_site_and_proxy() {
  local binary=$1
  KY_DATA="$WORK/ky" KY_PORT=$(free_port) KY_PROXY_PORT=$(free_port)
  mkdir -p "$KY_DATA" && chmod 700 "$KY_DATA"
  printf '[AdminServer]\r\nIP=127.0.0.1\r\nPort=%s\r\nSecurePort=%s\r\n[ServerData]\r\nUserSetHTTPServerIP=127.0.0.1\r\nRunWebServerNextTime=0\r\nRunSecureWebServerNextTime=0\r\nCacheSize=0\r\nDiskCacheSize=0\r\n[Web Listeners]\r\nCount=1\r\n0=bench\r\n[Content Web Listeners]\r\nCount=1\r\n0=cp\r\n' \
    "$(free_port)" "$(free_port)" >"$KY_DATA/Ky.ini"
  {
    printf '[ServerData]\r\nUserSetHTTPServerIP=127.0.0.1\r\nWebServerPort=%s\r\nSecureWebServerPort=%s\r\n' "$KY_PORT" "$(free_port)"
    printf 'RunWebServerNextTime=1\r\nRunSecureWebServerNextTime=0\r\nServers=127.0.0.1:%s/*50*4097*128*0*0\r\n' "$BACKEND_PORT"
    printf 'Settings=%s\r\n' "$(ky_backend_settings)"
    printf '[HTTPServerData-bench]\r\nDomain Count=1\r\nDomain0=*://Default\r\nKeep-Alive Enabled=1\r\nKeep-Alive Timeout=300\r\n'
    printf '[HTTPServerData]\r\nTargetServers=%s\r\nHTTPLogMode=0\r\n' "$(ky_backend_target "$BACKEND_PORT")"
  } >"$KY_DATA/Ky - bench - 1.ini"
  content_proxy_ini "$KY_PROXY_PORT" >"$KY_DATA/Ky - cp - 1.ini"
  start_pinned "$PROXY_CPUS" "$binary" --data-dir "$KY_DATA" >"$KY_DATA/engine.out" 2>&1
  KY_PID=$!
  PIDS+=("$KY_PID")
  wait_port "$KY_PORT"
}

write_post_scripts() {
  cat >"$WORK/post.lua" <<LUA
wrk.method = "POST"
wrk.body = string.rep("p", 1024)
wrk.headers["Content-Type"] = "application/octet-stream"
LUA
  cat >"$WORK/absolute-post.lua" <<LUA
wrk.path = "http://127.0.0.1:$BACKEND_PORT/1k.bin"
wrk.headers["Host"] = "127.0.0.1:$BACKEND_PORT"
LUA
  cat "$WORK/post.lua" >>"$WORK/absolute-post.lua"
}

if [ "${1:-}" = --one ]; then
  one_run "$2"
  exit 0
fi

[ "$(id -u)" = 0 ] || { echo "needs root (a network namespace of its own per run)" >&2; exit 1; }
build_engine
export KY_ENGINE="$BUILD/bin/KyEngine" BASE_ENGINE=${BASE_ENGINE:-} DURATION CONNECTIONS
export BACKEND_SCHEME
cases=(site proxy nginx nginx-pool) proxied=(site proxy)
[ -n "$BASE_ENGINE" ] && cases+=(base-site base-proxy)
if [ "$BACKEND_SCHEME" = https ]; then
  cases=(site nginx nginx-tls13 nginx-pool) proxied=(site)
  [ -n "$BASE_ENGINE" ] && cases+=(base-site)
fi
echo "1 KiB POSTs to an $BACKEND_SCHEME back end over $CONNECTIONS connections, ${DURATION}s per run, $ROUNDS rounds, each run in a namespace of its own (tcp_tw_reuse=0); cores: proxy ${PROXY_CPUS:-unpinned}, back end ${BACKEND_CPUS:-unpinned}, wrk ${CLIENT_CPUS:-unpinned}"
declare -A RATE FAIL PSIDE BSIDE OPEN RESUMED PROTOCOL COST
for round in $(seq "$ROUNDS"); do
  # Each round starts with another case, so that none always follows another.
  shift_by=$(((round - 1) % ${#cases[@]}))
  order=("${cases[@]:shift_by}" "${cases[@]:0:shift_by}")
  for case in "${order[@]}"; do
    read -r rps errors pside bside open cost resumed protocol < <(unshare -n -- "$0" --one "$case")
    RATE[$case]="${RATE[$case]:-} $rps" FAIL[$case]=$((${FAIL[$case]:-0} + errors))
    PSIDE[$case]="${PSIDE[$case]:-} $pside" BSIDE[$case]="${BSIDE[$case]:-} $bside" OPEN[$case]="${OPEN[$case]:-} $open"
    RESUMED[$case]="${RESUMED[$case]:-} $resumed" PROTOCOL[$case]=$protocol COST[$case]="${COST[$case]:-} $cost"
    echo "  round $round $case: $rps POSTs/s, $errors failures, TIME_WAIT $pside (proxy side) $bside (back end side), $open open, $cost µs CPU/POST, $resumed% resumed, $protocol" >&2
  done
done
echo
printf '%-11s %10s %9s %16s %18s %6s %9s %9s %8s   rounds (POSTs/s)\n' case "POSTs/s" failures "TIME_WAIT proxy" "TIME_WAIT back end" open "µs/POST" "resumed %" TLS
for case in "${cases[@]}"; do
  resumed=-
  [ "$BACKEND_SCHEME" = https ] && resumed=$(median ${RESUMED[$case]})
  printf '%-11s %10s %9s %16s %18s %6s %9s %9s %8s  %s\n' "$case" "$(median ${RATE[$case]})" "${FAIL[$case]}" \
    "$(median ${PSIDE[$case]})" "$(median ${BSIDE[$case]})" "$(median ${OPEN[$case]})" "$(median ${COST[$case]})" "$resumed" "${PROTOCOL[$case]}" "${RATE[$case]}"
done
nginx_rate=$(median ${RATE[nginx]})
for case in "${proxied[@]}"; do
  echo "$case / nginx default: $(ratio "$(median ${RATE[$case]})" "$nginx_rate")"
done
