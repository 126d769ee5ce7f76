#!/usr/bin/env bash
# Installs what is missing, builds a release build into build/ and starts the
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
# listens on 127.0.0.1:8081.
set -euo pipefail
cd "$(dirname "$0")"

./scripts/install-deps.sh

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DKY_TESTS=OFF >/dev/null
cmake --build build -j "$(nproc)"

if [ ! -e data/Ky.ini ]; then
  backend="${KY_BACKEND:-127.0.0.1:8000}"
  site_port="${KY_SITE_PORT:-8080}"
  proxy_port="${KY_PROXY_PORT:-3128}"
  mkdir -p -m 0700 data
  (
    umask 077
    printf '[AdminServer]\r\nIP=127.0.0.1\r\nPort=8081\r\nSecurePort=8444\r\n' >data/Ky.ini
    printf '[ServerData]\r\nUserSetHTTPServerIP=127.0.0.1\r\nWebServerPort=%s\r\n' "$site_port" >>data/Ky.ini
    printf 'RunWebServerNextTime=1\r\nRunSecureWebServerNextTime=0\r\nSecureWebServerPort=8443\r\n' >>data/Ky.ini
    printf 'Servers=%s/*50*4097*128*0*0\r\n' "$backend" >>data/Ky.ini
    printf '[HTTPServerData]\r\nTargetServers=http://%s/\r\n' "$backend" >>data/Ky.ini
    printf '[Content Web Listeners]\r\nCount=1\r\n0=Default\r\n' >>data/Ky.ini
    printf '[CProxyServerData]\r\nUserSetHTTPServerIP=127.0.0.1\r\nWebServerPort=%s\r\n' "$proxy_port" >>data/Ky.ini
    printf 'RunWebServerNextTime=1\r\n' >>data/Ky.ini
  )
  echo "Wrote data/Ky.ini: http://127.0.0.1:${site_port}/ -> http://${backend}/, forward proxy on 127.0.0.1:${proxy_port}"
fi

exec build/bin/KyEngine --data-dir ./data
