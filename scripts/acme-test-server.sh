#!/usr/bin/env bash
# A local ACME test server on loopback for the demo and the end-to-end tests:
# pebble, pebble-challtestsrv as its DNS server (every A query answers
# 127.0.0.1), and an HTTP server for an HTTP-01 webroot. Nothing listens
# beyond 127.0.0.1.
#
# Source this file, then:
#   acme_server_start DIR WEBROOT   starts everything; state and logs under DIR
#   acme_server_stop                stops what acme_server_start started
# After a start: ACME_DIRECTORY_URL, ACME_CA_CERT (pebble's TLS certificate,
# for LEGO_CA_CERTIFICATES), ACME_HTTP_PORT, ACME_MANAGEMENT_URL (pebble's
# management interface, which tells a certificate's status by its serial).
# ACME_PEBBLE_BIN and ACME_CHALLTESTSRV_BIN name other builds of pebble and
# pebble-challtestsrv than those on PATH. ACME_PEBBLE_OPTIONS, when set, is
# JSON members of pebble's configuration that replace
# "externalAccountBindingRequired":false (external account binding, profiles).
# ACME_DNS_SERVER (127.0.0.1:PORT)
# points pebble's validation at another DNS server than pebble-challtestsrv
# (a test's own BIND), and ACME_NO_WEBROOT_SERVER=1 leaves pebble's HTTP port
# free for lego's own listener. After a start also ACME_TLS_PORT.

_acme_free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1]); s.close()'
}

_acme_port_busy() {
  python3 -c 'import socket,sys; s=socket.socket(); sys.exit(0 if s.connect_ex(("127.0.0.1", int(sys.argv[1]))) == 0 else 1)' "$1"
}

# Picks `preferred` when it is free, else any free port.
_acme_pick_port() {
  if _acme_port_busy "$1"; then _acme_free_port; else echo "$1"; fi
}

_acme_wait_port() {
  local port=$1 name=$2 i
  for i in $(seq 1 100); do
    _acme_port_busy "$port" && return 0
    sleep 0.1
  done
  echo "acme-test-server: $name did not start listening on 127.0.0.1:$port" >&2
  return 1
}

acme_server_start() {
  local dir=$1 webroot=$2
  mkdir -p "$dir" "$webroot"
  dir=$(cd "$dir" && pwd)
  webroot=$(cd "$webroot" && pwd)
  ACME_SERVER_PIDS=()

  local acme_port mgmt_port http_port tls_port dns_port dns_mgmt_port
  acme_port=$(_acme_pick_port 14000)
  mgmt_port=$(_acme_pick_port 15000)
  http_port=$(_acme_pick_port 5002)
  tls_port=$(_acme_pick_port 5001)
  # Ports that lego's own listeners take only while they validate: any free
  # one, as another test server would find the usual ones free and take them.
  if [ -n "${ACME_NO_WEBROOT_SERVER:-}" ]; then
    http_port=$(_acme_free_port)
    tls_port=$(_acme_free_port)
  fi
  dns_port=$(_acme_pick_port 8053)
  dns_mgmt_port=$(_acme_pick_port 8055)

  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
    -keyout "$dir/pebble-key.pem" -out "$dir/pebble-cert.pem" -days 30 -subj /CN=localhost \
    -addext subjectAltName=DNS:localhost,IP:127.0.0.1 >/dev/null 2>&1

  local pebble_options='"externalAccountBindingRequired":false'
  [ -n "${ACME_PEBBLE_OPTIONS:-}" ] && pebble_options=$ACME_PEBBLE_OPTIONS
  cat > "$dir/pebble.json" <<JSON
{"pebble":{"listenAddress":"127.0.0.1:$acme_port","managementListenAddress":"127.0.0.1:$mgmt_port",
"certificate":"$dir/pebble-cert.pem","privateKey":"$dir/pebble-key.pem","httpPort":$http_port,"tlsPort":$tls_port,
"ocspResponderURL":"",$pebble_options}}
JSON

  local pebble=${ACME_PEBBLE_BIN:-pebble} challtestsrv=${ACME_CHALLTESTSRV_BIN:-pebble-challtestsrv}
  # Newer builds (2.10) name the DNS listener -dnsserver where 2.4 says -dns01,
  # and start a DNS-over-HTTPS listener on every interface unless -doh is empty.
  local dns_flags=(-dns01 "127.0.0.1:$dns_port") usage
  usage=$("$challtestsrv" -help 2>&1 || true)
  if [[ $usage == *-dnsserver* ]]; then dns_flags=(-dnsserver "127.0.0.1:$dns_port" -doh ""); fi
  "$challtestsrv" -http01 "" -https01 "" -tlsalpn01 "" "${dns_flags[@]}" \
    -management "127.0.0.1:$dns_mgmt_port" -defaultIPv6 "" >"$dir/challtestsrv.log" 2>&1 &
  ACME_SERVER_PIDS+=($!)
  # No authorization reuse and no rejected nonces: every order is validated,
  # every run deterministic.
  PEBBLE_VA_NOSLEEP=1 PEBBLE_AUTHZREUSE=0 PEBBLE_WFE_NONCEREJECT=0 "$pebble" -config "$dir/pebble.json" -dnsserver "${ACME_DNS_SERVER:-127.0.0.1:$dns_port}" >"$dir/pebble.log" 2>&1 &
  ACME_SERVER_PIDS+=($!)
  if [ -z "${ACME_NO_WEBROOT_SERVER:-}" ]; then
    python3 -m http.server "$http_port" --bind 127.0.0.1 --directory "$webroot" >"$dir/webroot-http.log" 2>&1 &
    ACME_SERVER_PIDS+=($!)
  fi

  _acme_wait_port "$dns_mgmt_port" pebble-challtestsrv || { acme_server_stop; return 1; }
  _acme_wait_port "$acme_port" pebble || { acme_server_stop; return 1; }
  if [ -z "${ACME_NO_WEBROOT_SERVER:-}" ]; then
    _acme_wait_port "$http_port" "the webroot HTTP server" || { acme_server_stop; return 1; }
  fi

  ACME_DIRECTORY_URL="https://127.0.0.1:$acme_port/dir"
  ACME_CA_CERT="$dir/pebble-cert.pem"
  ACME_HTTP_PORT=$http_port
  ACME_MANAGEMENT_URL="https://127.0.0.1:$mgmt_port"
  ACME_TLS_PORT=$tls_port
  export ACME_DIRECTORY_URL ACME_CA_CERT ACME_HTTP_PORT ACME_MANAGEMENT_URL ACME_TLS_PORT
}

acme_server_stop() {
  local pid
  for pid in "${ACME_SERVER_PIDS[@]:-}"; do
    [ -n "$pid" ] && kill "$pid" 2>/dev/null || true
  done
  for pid in "${ACME_SERVER_PIDS[@]:-}"; do
    [ -n "$pid" ] && wait "$pid" 2>/dev/null || true
  done
  ACME_SERVER_PIDS=()
}
