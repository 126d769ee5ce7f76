#!/usr/bin/env bash
# Many distinct cacheable keys through a KyEngine site with its cache on:
# KEYS requests (300,000), each for 1k.bin of the common nginx back end
# (fresh for an hour) under a query of its own, so every request is a miss
# that both tiers store anew. The memory tier is CACHE_MIB (64 MiB), the
# disk tier DISK_MIB (its default size unless set; 0 turns it off) in the
# data folder. wrk's threads stop
# once they asked their share. Prints the engine's open descriptors and
# resident memory once a second, then the keys asked and answered per
# second, the errors (answers other than 200, socket errors), the spread
# of descriptors and memory over the last three quarters of the run, and
# both after 10 idle seconds. Not run in CI.
#
# Environment: BUILD_DIR (default build-bench) or KY_ENGINE (a built
# KyEngine, e.g. an earlier commit's), KEYS, CONNECTIONS (64), CACHE_MIB,
# DISK_MIB.
WORK_PREFIX=ky-distinctkeys
source "$(dirname "$0")/proxy_bench_common.sh"
KEYS=${KEYS:-300000}
CACHE_MIB=${CACHE_MIB:-64}

need_tools wrk nginx python3 curl
build_engine

BACKEND_PORT=$(free_port)
start_backend_nginx "$BACKEND_PORT" "access_log off; expires 1h;"
KY_CACHE=1 KY_CACHE_SETTINGS="CacheSize=$CACHE_MIB\r\n${DISK_MIB:+DiskCacheSize=$DISK_MIB\r\n}" start_ky_site
wait_port "$KY_PORT"
check_answer "KyEngine" 1024 "http://127.0.0.1:$KY_PORT/1k.bin?k=first"

# Each wrk thread asks "/1k.bin?k=<thread>-<n>" for n = 1 .. its share.
cat >"$WORK/distinct.lua" <<LUA
local threads, next_id = {}, 1
function setup(thread)
  thread:set("id", next_id)
  next_id = next_id + 1
  table.insert(threads, thread)
end
function init(args)
  share = math.ceil($KEYS / $WRK_THREADS)
  asked, answered, wrong = 0, 0, 0
end
function request()
  asked = asked + 1
  return wrk.format(nil, "/1k.bin?k=" .. id .. "-" .. asked)
end
function response(status, headers, body)
  answered = answered + 1
  if status ~= 200 then wrong = wrong + 1 end
  if answered == share then
    -- wrk runs out its duration: the script below ends it once every
    -- thread has put its mark.
    local mark = io.open("$WORK/done-" .. id, "w")
    mark:close()
    wrk.thread:stop()
  end
end
function done(summary, latency, requests)
  local total, bad = 0, 0
  for _, thread in ipairs(threads) do
    total = total + thread:get("answered")
    bad = bad + thread:get("wrong")
  end
  io.write(string.format("answered %d, not 200 %d, socket errors %d\n", total, bad,
    summary.errors.connect + summary.errors.read + summary.errors.write + summary.errors.timeout))
end
LUA

sample() {  # "<descriptors> <resident KiB>" of the engine
  echo "$(ls /proc/"$KY_PID"/fd | wc -l) $(awk '/^VmRSS/ {print $2}' /proc/"$KY_PID"/status)"
}

echo "cores: engine ${PROXY_CPUS:-unpinned}, back end ${BACKEND_CPUS:-unpinned}, wrk ${CLIENT_CPUS:-unpinned} ($WRK_THREADS threads); $CONNECTIONS connections; memory tier $CACHE_MIB MiB, disk tier ${DISK_MIB:-default} MiB"
echo "load before the run: $(cut -d' ' -f1-3 /proc/loadavg)"
started=$(date +%s%N)
# Under its own pid, so that the signal below reaches wrk and not a shell
# that waits for it.
start_pinned "$CLIENT_CPUS" wrk -t"$WRK_THREADS" -c"$CONNECTIONS" -d600s -s "$WORK/distinct.lua" \
  "http://127.0.0.1:$KY_PORT/" >"$WORK/wrk.out" 2>&1
WRK_PID=$!
PIDS+=("$WRK_PID")
samples=()
echo "second  descriptors  resident MiB"
while kill -0 "$WRK_PID" 2>/dev/null; do
  if [ "$(ls "$WORK" | grep -c '^done-')" -ge "$WRK_THREADS" ]; then
    elapsed=$(awk -v a="$started" -v b="$(date +%s%N)" 'BEGIN { print (b - a) / 1e9 }')
    # SIGINT cuts wrk's wait short and has it print its summary. Any of its
    # threads may take the signal, so it goes again until wrk has ended: once
    # the stopped threads are gone only the waiting one is left to take it.
    while kill -INT "$WRK_PID" 2>/dev/null; do sleep 0.5; done
    break
  fi
  read -r fds rss < <(sample)
  samples+=("$fds $rss")
  printf '%6d  %11d  %12.1f\n' "${#samples[@]}" "$fds" "$(awk -v k="$rss" 'BEGIN { print k / 1024 }')"
  sleep 1
done
elapsed=${elapsed:-$(awk -v a="$started" -v b="$(date +%s%N)" 'BEGIN { print (b - a) / 1e9 }')}
wait "$WRK_PID" || true
grep -E "^answered" "$WORK/wrk.out" || { cat "$WORK/wrk.out"; exit 1; }
printf 'keys: %d in %.1f s, %.0f per second\n' "$KEYS" "$elapsed" "$(awk -v k="$KEYS" -v s="$elapsed" 'BEGIN { print k / s }')"

# Flat: the spread over the last three quarters (the first quarter fills
# the memory tier).
printf '%s\n' "${samples[@]}" | awk -v n="${#samples[@]}" '
  NR > n / 4 { if (!seen++) { lf = hf = $1; lr = hr = $2 }
               lf = $1 < lf ? $1 : lf; hf = $1 > hf ? $1 : hf; lr = $2 < lr ? $2 : lr; hr = $2 > hr ? $2 : hr }
  END { printf "last three quarters: descriptors %d..%d, resident %.1f..%.1f MiB\n", lf, hf, lr / 1024, hr / 1024 }'
sleep 10
read -r fds rss < <(sample)
printf 'after 10 idle seconds: descriptors %d, resident %.1f MiB; disk tier folder %s files\n' "$fds" \
  "$(awk -v k="$rss" 'BEGIN { print k / 1024 }')" "$(ls "$KY_DATA/cache" 2>/dev/null | wc -l)"
