#!/usr/bin/env bash
# End-to-end: the event of a failing run mailed through Debian's msmtp-mta
# (the sendmail interface, configured for this test only through a
# sendmail_path wrapper) to an SMTP server on 127.0.0.1 (python3-aiosmtpd,
# tests/e2e/smtp_receiver.py). The mail arrives with its subject, the run's
# reason and the event's JSON; a mail the server refuses leaves the event
# owed to that target only, and the retry delivers it. The run is a real
# lego failing against a closed port of 127.0.0.1: nothing leaves loopback.
# Usage: mail_test.sh ACMEWRIGHT
set -euo pipefail

E2E_TAG=mail E2E_TOOLS="msmtp" source "$(dirname "$0")/e2e_setup.sh" "$@"

# Debian's interpreter, where python3-aiosmtpd is installed.
py=/usr/bin/python3
"$py" -c 'import aiosmtpd' || { echo "missing python3-aiosmtpd" >&2; exit 1; }

smtp_port=$(_acme_free_port)
mkdir -p "$work/mail"
"$py" "$here/smtp_receiver.py" "$smtp_port" "$work/mail" > "$work/smtp.log" 2>&1 &
smtp_pid=$!
e2e_on_exit "kill $smtp_pid"
_acme_wait_port "$smtp_port" "SMTP receiver"

cat > "$work/msmtprc" << RC
defaults
auth off
tls off
logfile $work/msmtp.log
account default
host 127.0.0.1
port $smtp_port
from acmewright@acmewright.test
RC
chmod 600 "$work/msmtprc"
cat > "$work/sendmail" << SH
#!/bin/sh
exec msmtp -C "$work/msmtprc" "\$@"
SH
chmod 755 "$work/sendmail"

closed=$(_acme_free_port)
e2e_write_config "\"post_hook\":\"true\",\"renew_retries\":0,\"sendmail_path\":\"$work/sendmail\""
: > "$work/acmewright.env"
db="$work/state/acmewright.db"
aw() { "$bin" "$@"; }
sql() { sqlite3 -batch -noheader "$db" "$1"; }

aw jobs add web --provider http --domain web.acmewright.test --http-webroot "$work/www" \
  --extra-arg "--server=https://127.0.0.1:$closed/dir" > /dev/null
# The mail set-up of the README: a target, a subscription; doctor checks sendmail.
aw events targets add ops --url "mailto:ops@acmewright.test"
aw events subscriptions add to-ops --target ops --event-type acmewright.job_failed
# A second mail target whose recipient the server refuses.
aw events targets add gone --url "mailto:refuse-me@acmewright.test"
aw events subscriptions add to-gone --target gone
aw doctor > "$work/doctor.out" 2> "$work/doctor.err" || true
check "doctor finds the sendmail interface" grep -qx "sendmail_path: ok ($work/sendmail)" "$work/doctor.out"
check "doctor warns nothing about sendmail" bash -c "! grep -q sendmail '$work/doctor.err'"

if aw issue web > "$work/issue.out" 2>&1; then failed "issue against a closed port succeeded"; else pass "issue failed"; fi
check "the run's event is spooled" test "$(sql "SELECT count(*) FROM events")" = 1

aw events flush > "$work/flush.out" 2> "$work/flush.err"
check "one mail delivered, one refused" test "$(head -1 "$work/flush.out")" = "delivered 1 event(s), failed 1 event(s)"
check "the flush tells the refused one waits" grep -q "^1 event(s) wait for a next attempt; the first is due at " \
  "$work/flush.out"
check "one mail arrived" test "$(find "$work/mail" -name '*.eml' | wc -l)" = 1

# The mail as its reader sees it: the subject, the reason in the body read
# first, and the event's JSON at the end.
event_id=$(sql "SELECT event_id FROM events")
check "the mail has subject, reason and JSON" "$py" - "$work/mail/1.eml" "$event_id" << 'PY'
import email, email.policy, json, re, sys
msg = email.message_from_binary_file(open(sys.argv[1], "rb"), policy=email.policy.default)
subject = str(msg["Subject"])
assert re.fullmatch(r"\[acmewright\] \S+: web issue failed", subject), subject
assert str(msg["To"]) == "ops@acmewright.test", msg["To"]
body = msg.get_body(("plain",)).get_content()
event = json.loads(body[body.index("The event as JSON:\n") + len("The event as JSON:\n"):])
assert event["producer_event_id"] == sys.argv[2], event
reason = event["raw"]["error"]
assert reason.startswith("exit status"), reason
assert "\nReason:   " + reason + "\n" in body, body
assert body.index("Reason:") < body.index("The event as JSON:")
assert "acmewright history show %d" % event["raw"]["run_id"] in body, body
PY

check "the event is owed to the refusing target only" \
  test "$(sql "SELECT group_concat(target_name || '=' || delivered, ' ') FROM \
    (SELECT * FROM event_target_deliveries ORDER BY target_name)")" = "gone=0 ops=1"
check "the event reads failed with the refusal" \
  bash -c "aw() { '$bin' \"\$@\"; }; aw events show 1 | grep -q '\"last_error\": \"mail delivery failed: sendmail '"

# Once the address is one the server takes, the retry delivers to both targets.
aw events targets update gone --url "mailto:gone@acmewright.test"
check "the retry delivers it" test "$(aw events retry 1)" = "delivered 2 event(s), failed 0 event(s)"
check "the event is delivered" test "$(sql "SELECT delivery_status FROM events")" = delivered
check "three mails arrived in all" test "$(find "$work/mail" -name '*.eml' | wc -l)" = 3

# A sendmail_path that names no program: doctor warns, and exits 0.
e2e_write_config "\"post_hook\":\"true\",\"sendmail_path\":\"$work/no-sendmail\""
aw doctor > "$work/doctor2.out" 2> "$work/doctor2.err"
check "doctor warns about a missing sendmail" grep -q "^WARN: sendmail_path \"$work/no-sendmail\" is not an executable" \
  "$work/doctor2.err"

echo "$passes passed, $failures failed"
[ "$failures" -eq 0 ]
