#!/usr/bin/env bash
# Installs what building and running need (scripts/install-deps.sh; the test
# tools are test.sh's), builds a release build into build/ and starts the
# engine in the foreground on the configuration in ./data. Ctrl-C stops it in
# order (exit code 0).
#
# When ./data has no Ky.ini yet, a default configuration is written first:
# the site "Default" listens on http://127.0.0.1:${KY_SITE_PORT:-8080}/ and
# forwards every request to the back-end server ${KY_BACKEND:-127.0.0.1:8000}
# (host:port of your choice); its HTTPS listener stays off until a
# certificate is configured. The content proxy (forward proxy) "Default"
# listens on 127.0.0.1:${KY_PROXY_PORT:-3128} (e.g. curl -x
# http://127.0.0.1:3128 http://example.org/); it admits loopback and private
# clients only until a client list is set. The administration server
# listens on 127.0.0.1:${KY_ADMIN_PORT:-30033} (HTTPS on the next port) with an empty
# password, which admits this machine only. Each value is checked before
# anything is written. For a back end on this machine it suggests serving
# ./www, a folder with a test page that it makes: never the repository
# itself, whose data/ holds the engine's keys and the accounts' hashes.
#
# Once data/Ky.ini exists it is used as it is: KY_* values given then are
# named on one line as not applied.
set -euo pipefail
cd "$(dirname "$0")"

# A port: digits only, 1..65535.
valid_port() {
  [[ "$1" =~ ^[0-9]{1,5}$ ]] && [ "$((10#$1))" -ge 1 ] && [ "$((10#$1))" -le 65535 ]
}

# The values given for a new Ky.ini, to be named when one exists already.
given=()
for name in KY_BACKEND KY_SITE_PORT KY_PROXY_PORT KY_ADMIN_PORT; do
  if [ -n "${!name:-}" ]; then given+=("$name"); fi
done

if [ ! -e data/Ky.ini ]; then
  backend="${KY_BACKEND:-127.0.0.1:8000}"
  site_port="${KY_SITE_PORT:-8080}"
  proxy_port="${KY_PROXY_PORT:-3128}"
  admin_port="${KY_ADMIN_PORT:-30033}"
  # Checked before anything is written: a value the engine cannot use would
  # otherwise sit in Ky.ini and turn every request into a 404.
  backend_host="${backend%:*}"
  backend_port="${backend##*:}"
  if [[ "$backend" != *:* ]] || ! [[ "$backend_host" =~ ^[A-Za-z0-9]([A-Za-z0-9.-]*[A-Za-z0-9])?$ ]] ||
    ! valid_port "$backend_port"; then
    echo "run.sh: KY_BACKEND must be host:port with a port in 1..65535 (e.g. 127.0.0.1:8000), not \"$backend\"" >&2
    exit 2
  fi
  for setting in KY_SITE_PORT:"$site_port" KY_PROXY_PORT:"$proxy_port" KY_ADMIN_PORT:"$admin_port"; do
    if ! valid_port "${setting#*:}"; then
      echo "run.sh: ${setting%%:*} must be a port in 1..65535, not \"${setting#*:}\"" >&2
      exit 2
    fi
  done
  backend_port=$((10#$backend_port))
  site_port=$((10#$site_port))
  proxy_port=$((10#$proxy_port))
  admin_port=$((10#$admin_port))
  backend="$backend_host:$backend_port"
fi

./scripts/install-deps.sh  # what building and running need; test.sh adds the test tools

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DKY_TESTS=OFF >/dev/null
cmake --build build -j "$(nproc)"

if [ ! -e data/Ky.ini ]; then
  mkdir -p -m 0700 data
  (
    umask 077
    printf '[AdminServer]\r\nIP=127.0.0.1\r\nPort=%s\r\nSecurePort=%s\r\n' "$admin_port" \
      "$((admin_port < 65535 ? admin_port + 1 : admin_port - 1))" >data/Ky.ini.new
    printf '[ServerData]\r\nUserSetHTTPServerIP=127.0.0.1\r\nWebServerPort=%s\r\n' "$site_port" >>data/Ky.ini.new
    printf 'RunWebServerNextTime=1\r\nRunSecureWebServerNextTime=0\r\nSecureWebServerPort=8443\r\n' >>data/Ky.ini.new
    printf 'Servers=%s/*50*4097*128*0*0\r\n' "$backend" >>data/Ky.ini.new
    printf '[HTTPServerData]\r\nTargetServers=http://%s/\r\n' "$backend" >>data/Ky.ini.new
    printf '[Content Web Listeners]\r\nCount=1\r\n0=Default\r\n' >>data/Ky.ini.new
    printf '[CProxyServerData]\r\nUserSetHTTPServerIP=127.0.0.1\r\nWebServerPort=%s\r\n' "$proxy_port" >>data/Ky.ini.new
    printf 'RunWebServerNextTime=1\r\n' >>data/Ky.ini.new
  )
  mv data/Ky.ini.new data/Ky.ini
  echo "Wrote data/Ky.ini: http://127.0.0.1:${site_port}/ -> http://${backend}/, forward proxy on 127.0.0.1:${proxy_port}"
  if [[ "$backend_host" == localhost || "$backend_host" =~ ^127\.[0-9.]+$ ]]; then
    # A back end started in this folder would serve data/ through the site;
    # the one suggested serves a folder of its own.
    if [ ! -e www ]; then
      mkdir -p www
      printf '<!DOCTYPE html>\n<title>Ky test page</title>\n<p>This page came from the back end, through the site.</p>\n' \
        >www/index.html
    fi
    echo "Back end for a test: python3 -m http.server ${backend_port} --bind ${backend_host} --directory www" \
      "(in another shell; www/ only, never this folder: data/ holds the engine's keys)"
  fi
  echo "Administration: KyGUI (build/bin/KyGUI) with host 127.0.0.1, port ${admin_port}, empty password"
elif [ ${#given[@]} -gt 0 ]; then
  list="${given[*]}"
  echo "run.sh: ${list// /, } not applied: data/Ky.ini exists and is used as it is" \
    "(delete data/Ky.ini and start run.sh again with them to have it written with these values)" >&2
fi

exec build/bin/KyEngine --data-dir ./data
