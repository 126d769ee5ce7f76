#!/usr/bin/env bash
# Two builds of KyEngine side by side in one run: the working tree against
# an earlier commit (BASE, default HEAD~1), each serving a site and a
# content proxy in front of one nginx back end. The engines take turns
# within each round on the same 2 cores, so a passing load falls on both;
# the figures are medians of the rounds. Prints requests/s for 1 KiB and
# 100 KiB through the site and 1 KiB through the content proxy, the ratio
# new / base, and (CALLGRIND=1) user-space instructions per relayed 1 KiB
# request of each engine, counted by callgrind over a fixed number of
# keep-alive requests. With CACHE=1 the engines' response cache is on at
# its defaults and the back end's answers are fresh for an hour: after the
# warm-up every request is a cache hit, and that is what is measured. With
# POST=1 the timed runs add a 1 KiB POST through the site and through the
# content proxy, answered with the file; a POST goes to the back end on a
# connection of its own; callgrind then counts CALLGRIND_POSTS (2000) of
# them too.
# Not run in CI.
#
# Environment: BASE (a commit), DURATION seconds per run (10), CONNECTIONS
# (64), ROUNDS (5; 0 skips the timed runs), CALLGRIND (0 or 1), CACHE (0),
# POST (0), CALLGRIND_REQUESTS (20000), BASE_BUILD_DIR (a release build of
# BASE to use instead of building one).
WORK_PREFIX=ky-abbench
ROUNDS=${ROUNDS:-5}
source "$(dirname "$0")/proxy_bench_common.sh"

need_tools wrk nginx python3 curl git
BASE=${BASE:-HEAD~1}
BASE_COMMIT=$(git -C "$ROOT" rev-parse --short "$BASE")

# Both release builds: the working tree in BUILD_DIR, the base in a
# temporary worktree of its own.
build_engine
BASE_BINARY=${BASE_BUILD_DIR:-$WORK/base-build}/bin/KyEngine
if [ -z "${BASE_BUILD_DIR:-}" ]; then
  git -C "$ROOT" worktree add -q --detach "$WORK/base-src" "$BASE_COMMIT"
  trap 'git -C "$ROOT" worktree remove --force "$WORK/base-src" 2>/dev/null || true; cleanup' EXIT
  cmake -S "$WORK/base-src" -B "$WORK/base-build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKY_TESTS=OFF -DKY_GUI=OFF \
    >/dev/null
  cmake --build "$WORK/base-build" -j4 --target KyEngine >/dev/null
fi

BACKEND_PORT=$(free_port)
directives="access_log off;"
[ "${CACHE:-0}" = 1 ] && directives+=" expires 1h;"
# A POST for a file is answered as a GET would be.
[ "${POST:-0}" = 1 ] && directives+=' error_page 405 =200 $uri;'
start_backend_nginx "$BACKEND_PORT" "$directives"

# One data folder per engine: a site and a content proxy, no logs, the
# cache off unless CACHE is 1.
# Prints "<site port> <content proxy port>".
write_config() {
  local data=$1 site proxy
  site=$(free_port)
  proxy=$(free_port)
  mkdir -p "$data" && chmod 700 "$data"
  printf '[AdminServer]\r\nIP=127.0.0.1\r\nPort=%s\r\nSecurePort=%s\r\n[ServerData]\r\nUserSetHTTPServerIP=127.0.0.1\r\nRunWebServerNextTime=0\r\nRunSecureWebServerNextTime=0\r\n%s[Web Listeners]\r\nCount=1\r\n0=bench\r\n[Content Web Listeners]\r\nCount=1\r\n0=cp\r\n' \
    "$(free_port)" "$(free_port)" "$([ "${CACHE:-0}" = 1 ] || printf 'CacheSize=0\r\nDiskCacheSize=0\r\n')" >"$data/Ky.ini"
  {
    printf '[ServerData]\r\nUserSetHTTPServerIP=127.0.0.1\r\nWebServerPort=%s\r\nSecureWebServerPort=%s\r\n' "$site" "$(free_port)"
    printf 'RunWebServerNextTime=1\r\nRunSecureWebServerNextTime=0\r\nServers=127.0.0.1:%s/*50*4097*128*0*0\r\n' "$BACKEND_PORT"
    printf '[HTTPServerData-bench]\r\nDomain Count=1\r\nDomain0=*://Default\r\nKeep-Alive Enabled=1\r\nKeep-Alive Timeout=300\r\n'
    printf '[HTTPServerData]\r\nTargetServers=http://127.0.0.1:%s/\r\nHTTPLogMode=0\r\n' "$BACKEND_PORT"
  } >"$data/Ky - bench - 1.ini"
  printf '[CProxyServerData]\r\nUserSetHTTPServerIP=127.0.0.1\r\nWebServerPort=%s\r\nRunWebServerNextTime=1\r\nKeep-Alive Enabled=1\r\nKeep-Alive Timeout=300\r\n' \
    "$proxy" >"$data/Ky - cp - 1.ini"
  echo "$site $proxy"
}

declare -A SITE PROXY PID
start_engine() {  # name binary [wrapper...]
  local name=$1 binary=$2
  shift 2
  read -r SITE[$name] PROXY[$name] < <(write_config "$WORK/$name")
  start_pinned "$PROXY_CPUS" "$@" "$binary" --data-dir "$WORK/$name" >"$WORK/$name/engine.out" 2>&1
  PID[$name]=$!
  PIDS+=("${PID[$name]}")
  wait_port "${SITE[$name]}"
  wait_port "${PROXY[$name]}"
}
start_engine new "$BUILD/bin/KyEngine"
start_engine base "$BASE_BINARY"

cat >"$WORK/absolute.lua" <<LUA
wrk.path = "http://127.0.0.1:$BACKEND_PORT/1k.bin"
wrk.headers["Host"] = "127.0.0.1:$BACKEND_PORT"
LUA
cat >"$WORK/post.lua" <<LUA
wrk.method = "POST"
wrk.body = string.rep("p", 1024)
wrk.headers["Content-Type"] = "application/octet-stream"
LUA
cat "$WORK/absolute.lua" "$WORK/post.lua" >"$WORK/absolute-post.lua"
for name in new base; do
  check_answer "$name site" 1024 "http://127.0.0.1:${SITE[$name]}/1k.bin"
  check_answer "$name site" 102400 "http://127.0.0.1:${SITE[$name]}/100k.bin"
  check_answer "$name content proxy" 1024 -x "http://127.0.0.1:${PROXY[$name]}" "http://127.0.0.1:$BACKEND_PORT/1k.bin"
done

# "<label> <wrk arguments...>" for engine $1.
run_case() {
  local name=$1 label=$2
  case $label in
    site-1k) wrk_run "http://127.0.0.1:${SITE[$name]}/1k.bin" ;;
    site-100k) wrk_run "http://127.0.0.1:${SITE[$name]}/100k.bin" ;;
    proxy-1k) wrk_run -s "$WORK/absolute.lua" "http://127.0.0.1:${PROXY[$name]}" ;;
    site-post) wrk_run -s "$WORK/post.lua" "http://127.0.0.1:${SITE[$name]}/1k.bin" ;;
    proxy-post) wrk_run -s "$WORK/absolute-post.lua" "http://127.0.0.1:${PROXY[$name]}" ;;
  esac
}

echo "base $BASE_COMMIT against the working tree; cores: engines ${PROXY_CPUS:-unpinned}, back end ${BACKEND_CPUS:-unpinned}, wrk ${CLIENT_CPUS:-unpinned}; $CONNECTIONS connections, ${DURATION}s per run, $ROUNDS rounds"
cases=(site-1k site-100k proxy-1k)
[ "${POST:-0}" = 1 ] && cases+=(site-post proxy-post)
[ "$ROUNDS" -gt 0 ] || cases=()
for label in "${cases[@]}"; do  # warm-up
  for name in new base; do DURATION=2 run_case "$name" "$label" >/dev/null; done
done
declare -A RPS
for round in $(seq "$ROUNDS"); do
  # Alternate which engine goes first, so neither always follows the other.
  order=(new base)
  [ $((round % 2)) = 0 ] && order=(base new)
  for label in "${cases[@]}"; do
    for name in "${order[@]}"; do
      read -r rps _ errors < <(run_case "$name" "$label")
      [ "$errors" = 0 ] || echo "  $name $label: $errors errors" >&2
      RPS[$name-$label]="${RPS[$name-$label]:-} $rps"
    done
  done
done
echo
[ "$ROUNDS" -gt 0 ] && printf '%-10s %14s %14s %8s   rounds (new | base)\n' case "new req/s" "base req/s" ratio
for label in "${cases[@]}"; do
  new=$(median ${RPS[new-$label]}) base=$(median ${RPS[base-$label]})
  printf '%-10s %14s %14s %8s   %s |%s\n' "$label" "$new" "$base" "$(ratio "$new" "$base")" "${RPS[new-$label]}" \
    "${RPS[base-$label]}"
done

if [ "${CALLGRIND:-0}" = 1 ]; then
  install_if_missing valgrind valgrind
  requests=${CALLGRIND_REQUESTS:-20000}
  echo
  kind=relayed
  [ "${CACHE:-0}" = 1 ] && kind="cached (a hit)"
  echo "user-space instructions per $kind 1 KiB request (callgrind, $requests keep-alive requests, 8 connections):"
  for name in new base; do
    kill "${PID[$name]}" 2>/dev/null || true
    wait "${PID[$name]}" 2>/dev/null || true
    binary="$BUILD/bin/KyEngine"
    [ "$name" = base ] && binary="$BASE_BINARY"
    rm -rf "$WORK/$name"
    start_engine "$name" "$binary" valgrind --tool=callgrind --callgrind-out-file="$WORK/cg-$name.%p" \
      --instr-atstart=no --trace-children=no
    sleep 1
    labels=(site proxy)
    [ "${POST:-0}" = 1 ] && labels+=(site-post proxy-post)
    for label in "${labels[@]}"; do
      count=$requests body=()
      if [[ "$label" == *-post ]]; then
        count=${CALLGRIND_POSTS:-2000} body=(1024)
      fi
      callgrind_control -z "${PID[$name]}" >/dev/null 2>&1
      callgrind_control -i on "${PID[$name]}" >/dev/null 2>&1
      if [[ "$label" == site* ]]; then
        python3 "$ROOT/bench/keepalive_requests.py" 127.0.0.1 "${SITE[$name]}" /1k.bin "$count" 8 "127.0.0.1" \
          "${body[@]}"
      else
        python3 "$ROOT/bench/keepalive_requests.py" 127.0.0.1 "${PROXY[$name]}" \
          "http://127.0.0.1:$BACKEND_PORT/1k.bin" "$count" 8 "127.0.0.1:$BACKEND_PORT" "${body[@]}"
      fi
      callgrind_control -i off "${PID[$name]}" >/dev/null 2>&1
      callgrind_control -d "$label" "${PID[$name]}" >/dev/null 2>&1
      sleep 0.5
      file=$(ls -t "$WORK"/cg-"$name".* | head -n 1) || true  # each dump is a new file
      total=$(callgrind_annotate "$file" 2>/dev/null | awk '/PROGRAM TOTALS/ && !done {gsub(",", "", $1); print $1; done = 1}') || true
      printf '  %-5s %-10s %10.0f\n' "$name" "$label" "$(python3 -c "print(${total:-0} / $count)")"
    done
    kill "${PID[$name]}" 2>/dev/null || true
  done
fi
