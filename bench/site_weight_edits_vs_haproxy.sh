#!/usr/bin/env bash
# Back-end weight edits under load, KyEngine beside HAProxy in one run: each
# proxy on the same 2 cores (pinned when the machine has at least 6) in
# front of two nginx back ends on 2 other cores, wrk with 64 keep-alive
# connections asking for 1 KiB on the rest. Each proxy runs once quiet and
# once while the first back end's weight changes every 100 ms: the site gets
# SET_SERVERS_DATA on its administration listener (the capacity alternates
# 40 and 60, so the pool drops the server, appends it anew and renames the
# rule's key), HAProxy gets "set server weight" on its runtime API.
# Prints requests/s of each run, the edits each proxy took, and the ratios.
# HAProxy is installed when missing. Not run in CI.
#
# Environment: BUILD_DIR (default build-bench) or KY_ENGINE, DURATION
# seconds per run (10), CONNECTIONS (64), ROUNDS (3; the figures are
# medians of alternating rounds).
# Targets: ky with edits / ky quiet >= 0.95; ky with edits / HAProxy with
# edits >= 1.00.
WORK_PREFIX=ky-weightbench
source "$(dirname "$0")/proxy_bench_common.sh"

need_tools wrk nginx python3 curl
install_if_missing haproxy haproxy
build_engine

BACKEND_PORT=$(free_port) SECOND_PORT=$(free_port)
start_backend_nginx "$BACKEND_PORT" "access_log off; server { listen 127.0.0.1:$SECOND_PORT; root $WORK/www; }"
KY_BACKEND_PORTS="$BACKEND_PORT $SECOND_PORT" start_ky_site

HAPROXY_PORT=$(free_port)
haproxy_config "$HAPROXY_PORT" "  balance roundrobin
  server one 127.0.0.1:$BACKEND_PORT weight 50
  server two 127.0.0.1:$SECOND_PORT weight 50" "  stats socket $WORK/haproxy.sock level admin" >"$WORK/haproxy.cfg"
start_pinned "$PROXY_CPUS" haproxy -db -f "$WORK/haproxy.cfg"
PIDS+=($!)

for port in "$KY_PORT" "$HAPROXY_PORT"; do
  wait_port "$port"
  check_answer "proxy on port $port" 1024 "http://127.0.0.1:$port/1k.bin"
done

# The edit loop: every 100 ms one weight edit to the proxy named, for the
# given seconds; prints "<edits> <refused>".
cat >"$WORK/edits.py" <<'PY'
import http.client, socket, sys, time
kind, seconds = sys.argv[1], float(sys.argv[2])
edits = refused = 0
next_at = time.monotonic()
until = next_at + seconds
while next_at < until:
    weight = 40 if edits % 2 == 0 else 60
    if kind == "ky":
        admin_port, first, second = sys.argv[3:6]
        servers = f"127.0.0.1:{first}/*{weight}*4097*128*0*0*No,127.0.0.1:{second}/*50*4097*128*0*0*No"
        body = ('<?xml version="1.0"?>\n<message><type>request</type><adminlogindata><username></username>'
                '<password></password></adminlogindata><requestType>SET_SERVERS_DATA</requestType>'
                f'<data><serverName>bench</serverName><serversData>{servers}</serversData></data></message>\n')
        connection = http.client.HTTPConnection("127.0.0.1", int(admin_port), timeout=5)
        connection.request("POST", "/", body=body, headers={"Content-Type": "application/xml"})
        answer = connection.getresponse().read()
        connection.close()
        ok = b"<result>true</result>" in answer
    else:
        with socket.socket(socket.AF_UNIX) as api:
            api.connect(sys.argv[3])
            api.sendall(f"set server nginx/one weight {weight}\n".encode())
            answer = api.recv(4096)
        ok = answer.strip() == b""
    edits += 1
    refused += not ok
    next_at += 0.1
    time.sleep(max(0.0, next_at - time.monotonic()))
print(edits, refused)
PY

# One wrk run of the proxy named, with or without the edit loop beside it;
# prints "<requests/s> <p99 ms> <errors> <edits> <refused>".
run_once() {
  local name=$1 port=$2 edits=$3 rps p99 errors
  if [ "$edits" = no ]; then
    read -r rps p99 errors < <(wrk_run "http://127.0.0.1:$port/1k.bin")
    echo "$rps $p99 $errors 0 0"
    return
  fi
  local args=("$name" "$DURATION")
  if [ "$name" = ky ]; then args+=("$KY_ADMIN_PORT" "$BACKEND_PORT" "$SECOND_PORT"); else args+=("$WORK/haproxy.sock"); fi
  pinned "$CLIENT_CPUS" python3 "$WORK/edits.py" "${args[@]}" >"$WORK/edits.out" &
  local loop=$!
  read -r rps p99 errors < <(wrk_run "http://127.0.0.1:$port/1k.bin")
  wait "$loop"
  echo "$rps $p99 $errors $(cat "$WORK/edits.out")"
}

echo "cores: proxies ${PROXY_CPUS:-unpinned}, back end ${BACKEND_CPUS:-unpinned}, wrk and edits ${CLIENT_CPUS:-unpinned} ($WRK_THREADS threads); $CONNECTIONS connections, ${DURATION}s per run"
echo "load before the runs: $(cut -d' ' -f1-3 /proc/loadavg)"
for port in "$KY_PORT" "$HAPROXY_PORT"; do  # warm-up: connection pools filled
  pinned "$CLIENT_CPUS" wrk -t"$WRK_THREADS" -c"$CONNECTIONS" -d2s "http://127.0.0.1:$port/1k.bin" >/dev/null
done

declare -A RUNS EDITS
for round in $(seq "$ROUNDS"); do
  for entry in "ky=$KY_PORT" "haproxy=$HAPROXY_PORT"; do
    for edits in no yes; do
      key=${entry%%=*}-$edits
      read -r rps p99 errors made refused < <(run_once "${entry%%=*}" "${entry#*=}" "$edits")
      RUNS[$key]="${RUNS[$key]:-} $rps"
      EDITS[$key]="${EDITS[$key]:-} $made/$refused/$errors"
    done
  done
done

echo
printf '%-16s %12s   %s\n' run "req/s" "rounds (req/s; edits/refused edits/failed requests)"
for key in ky-no ky-yes haproxy-no haproxy-yes; do
  printf '%-16s %12s   %s;%s\n' "$key" "$(median ${RUNS[$key]})" "${RUNS[$key]}" "${EDITS[$key]}"
done
echo
echo "ky with edits / ky quiet:           $(ratio "$(median ${RUNS[ky-yes]})" "$(median ${RUNS[ky-no]})")  (target >= 0.95)"
echo "ky with edits / haproxy with edits: $(ratio "$(median ${RUNS[ky-yes]})" "$(median ${RUNS[haproxy-yes]})")  (target >= 1.00)"
echo "haproxy with edits / quiet:         $(ratio "$(median ${RUNS[haproxy-yes]})" "$(median ${RUNS[haproxy-no]})")"
