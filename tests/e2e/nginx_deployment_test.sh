#!/usr/bin/env bash
# End-to-end: a job's certificate installed where Debian's nginx on 127.0.0.1
# reads it (the job's fullchain and key copies), nginx reloaded by the job's own
# post hook, proved served with --verify, against a real lego and pebble on
# 127.0.0.1. A name added or removed is in (or gone from) the next certificate and what nginx
# serves; a hook that fails once is run again by the next run, which verifies
# and only then succeeds; a run while nginx serves an old copy fails and
# spools no acmewright.job_recovered. nginx runs with the test's own
# configuration, prefix and logs; nothing leaves loopback.
# Usage: nginx_deployment_test.sh ACMEWRIGHT [LEGO PEBBLE PEBBLE_CHALLTESTSRV]
set -euo pipefail

E2E_TAG=nginx E2E_TOOLS="nginx sha256sum" source "$(dirname "$0")/e2e_setup.sh" "$@"

www="$work/www"
acme_server_start "$work/server" "$www"
lego_path="$work/lego"
job=web
name_a=a.nginx.acmewright.test
name_b=b.nginx.acmewright.test
crt="$lego_path/certificates/$job.crt"
db="$work/state/acmewright.db"
e2e_write_config "\"post_hook\":\"true\",\"renew_retries\":0,\"verify_timeout_seconds\":5"
: > "$work/acmewright.env"
export LEGO_CA_CERTIFICATES="$ACME_CA_CERT"
aw() { "$bin" "$@"; }
sql() { sqlite3 -batch -noheader "$db" "$1"; }
sha_of() { openssl x509 -in "$1" -outform DER | sha256sum | cut -d' ' -f1; }
names_of() { openssl x509 -in "$1" -noout -ext subjectAltName | tail -n +2 | tr -d ' '; }

# nginx: its own configuration, prefix, pid, logs and temporary files under $work.
port=$(_acme_free_port)
mkdir -p "$work/nginx/logs" "$work/nginx/tmp"
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 \
  -keyout "$work/old.key" -out "$work/old.crt" -subj "/CN=$name_a" > /dev/null 2>&1
# nginx serves the job's installed copies; until the first issue, a certificate of its own.
cp "$work/old.crt" "$work/nginx/fullchain.pem"
cp "$work/old.key" "$work/nginx/key.pem"
cat > "$work/nginx/nginx.conf" <<CONF
worker_processes 1;
pid $work/nginx/nginx.pid;
error_log $work/nginx/logs/error.log;
events { worker_connections 16; }
http {
  access_log $work/nginx/logs/access.log;
  client_body_temp_path $work/nginx/tmp/body;
  proxy_temp_path $work/nginx/tmp/proxy;
  fastcgi_temp_path $work/nginx/tmp/fastcgi;
  uwsgi_temp_path $work/nginx/tmp/uwsgi;
  scgi_temp_path $work/nginx/tmp/scgi;
  server {
    listen 127.0.0.1:$port ssl;
    server_name $name_a $name_b;
    ssl_certificate $work/nginx/fullchain.pem;
    ssl_certificate_key $work/nginx/key.pem;
    location / { return 200 "ok\n"; }
  }
}
CONF
nginx_cmd=(nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" -e "$work/nginx/logs/error.log")
"${nginx_cmd[@]}"
e2e_on_exit "${nginx_cmd[*]} -s stop"
_acme_wait_port "$port" nginx

served_sha() {
  openssl s_client -connect "127.0.0.1:$port" -servername "$name_a" < /dev/null 2> /dev/null |
    openssl x509 -outform DER | sha256sum | cut -d' ' -f1
}
latest() { sql "SELECT $1 FROM job_runs ORDER BY run_id DESC LIMIT 1"; }
recovered_since() { sql "SELECT count(*) FROM events WHERE event_type = 'acmewright.job_recovered' AND run_id > $1"; }
run_step() { # run_step STEP ARGS...: output in $work/STEP.out, status in $status
  local step=$1
  shift
  status=0
  aw "$@" > "$work/$step.out" 2>&1 || status=$?
}

# The job's own post hook, run after its copies are installed: fails while
# hook.fail exists, leaves nginx alone while hook.noreload exists (nginx keeps
# serving what it loaded before), else reloads nginx.
cat > "$work/hook.sh" <<HOOK
#!/bin/sh
[ -e "$work/hook.fail" ] && exit 1
echo "\$ACMEWRIGHT_JOB \$ACMEWRIGHT_OUTCOME \$ACMEWRIGHT_FULLCHAIN_FILE \$ACMEWRIGHT_KEY_FILE" >> "$work/hook.log"
[ -e "$work/hook.noreload" ] && exit 0
exec ${nginx_cmd[*]} -s reload
HOOK
chmod 0755 "$work/hook.sh"

echo "== issue: installed where nginx reads it, reloaded by the job's hook, proved served"
check "jobs add" aw jobs add "$job" --provider http --domain "$name_a" --http-webroot "$www" \
  --extra-arg="--server=$ACME_DIRECTORY_URL" --verify "$name_a@127.0.0.1:$port" \
  --install "fullchain=$work/nginx/fullchain.pem" --install "key=$work/nginx/key.pem" \
  --post-hook "$work/hook.sh" --post-hook-on changed
run_step issue issue "$job"
check "issue: succeeds" test "$status" -eq 0
check "issue: verified" grep -q "event=served_verified" "$work/issue.out"
check "issue: nginx serves lego's certificate" test "$(served_sha)" = "$(sha_of "$crt")"
check "issue: the line of the job" grep -qE "^$job: issued; certificate $crt, key $lego_path/certificates/$job.key, valid until [0-9TZ:-]+ \([0-9]+ days\); installed fullchain $work/nginx/fullchain.pem, key $work/nginx/key.pem$" "$work/issue.out"
check "issue: the hook was told the job and its copies" grep -qx "$job issued $work/nginx/fullchain.pem $work/nginx/key.pem" "$work/hook.log"
check "issue: the installed full chain is lego's" cmp -s "$crt" "$work/nginx/fullchain.pem"
check "issue: the installed key is 0640" test "$(stat -c %a "$work/nginx/key.pem")" = 640
check "issue: the installed full chain is 0644" test "$(stat -c %a "$work/nginx/fullchain.pem")" = 644
check "issue: doctor finds the copies" sh -c "'$bin' doctor | grep -q 'installed fullchain $work/nginx/fullchain.pem ok'"

echo "== a name added: the next renewal issues a certificate with both"
check "jobs update: two names" aw jobs update "$job" --domain "$name_a" --domain "$name_b"
run_step added renew "$job"
check "added: succeeds" test "$status" -eq 0
check "added: the run log says why" grep -q "names_differ=\"missing $name_b\" event=names_changed" "$work/added.out"
check "added: outcome issued" test "$(latest outcome)" = issued
check "added: both names" test "$(names_of "$crt")" = "DNS:$name_a,DNS:$name_b"
check "added: nginx serves it" test "$(served_sha)" = "$(sha_of "$crt")"

echo "== a name removed: gone from the next certificate"
check "jobs update: one name" aw jobs update "$job" --domain "$name_a"
run_step removed renew "$job"
check "removed: succeeds" test "$status" -eq 0
check "removed: outcome issued" test "$(latest outcome)" = issued
check "removed: one name" test "$(names_of "$crt")" = "DNS:$name_a"
check "removed: nginx serves it" test "$(served_sha)" = "$(sha_of "$crt")"

echo "== a hook that fails once: the next run deploys, verifies and only then succeeds"
: > "$work/hook.fail"
check "jobs update --days 9999" aw jobs update "$job" --days 9999
run_step hookfail renew "$job"
check "hookfail: fails" test "$status" -ne 0
check "hookfail: the post hook failed" grep -q "post-hook failed" "$work/hookfail.out"
check "hookfail: nginx still serves the one before" test "$(served_sha)" != "$(sha_of "$crt")"
rm -f "$work/hook.fail"
check "jobs update --days 1" aw jobs update "$job" --days 1
failed_run=$(latest run_id)
run_step finished renew "$job"
check "finished: succeeds" test "$status" -eq 0
check "finished: the hook ran again" grep -q "event=post_hook_unfinished" "$work/finished.out"
check "finished: verified" grep -q "event=served_verified" "$work/finished.out"
check "finished: outcome deployed" test "$(latest outcome)" = deployed
check "finished: nginx serves it" test "$(served_sha)" = "$(sha_of "$crt")"
check "finished: recovered once it is served" test "$(recovered_since "$failed_run")" = 1

echo "== nginx keeps an old copy: the run fails, and so does the next, with no job_recovered"
cp "$work/old.crt" "$work/nginx/fullchain.pem"
cp "$work/old.key" "$work/nginx/key.pem"
"${nginx_cmd[@]}" -s reload
: > "$work/hook.noreload"
check "jobs update --days 9999" aw jobs update "$job" --days 9999
before=$(latest run_id)
run_step stale renew "$job"
check "stale: fails" test "$status" -ne 0
check "stale: not the renewed one" grep -q "is not the renewed one" "$work/stale.out"
check "jobs update --days 1" aw jobs update "$job" --days 1
run_step stale_again renew "$job"
check "stale again: fails" test "$status" -ne 0
check "stale again: asked the endpoint again" grep -q "event=verify_unfinished" "$work/stale_again.out"
check "stale: no acmewright.job_recovered" test "$(recovered_since "$before")" = 0

echo "$passes passed, $failures failed"
if [ "$failures" -ne 0 ]; then
  for out in "$work"/*.out "$work/nginx/logs/error.log"; do echo "--- $out" >&2; cat "$out" >&2; done
fi
[ "$failures" -eq 0 ]
