// Mail targets from the command line: adding one, its delivery through the
// sendmail_path program, and what doctor says of that program.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/sandbox.hpp"
#include "store/event_spool.hpp"
#include "store/state_db.hpp"
#include "support/builders.hpp"

namespace awtest {
namespace {

using Strings = std::vector<std::string>;

// A sendmail that keeps its arguments and the message, and exits with the
// status in the file `exit` beside it (0 without one), saying why on standard error.
void writeFakeSendmail(const Sandbox& sb) {
  sb.write("bin/sendmail",
           "#!/bin/sh\n"
           "d=$(dirname \"$0\")\n"
           "printf '%s\\n' \"$@\" > \"$d/sendmail.args\"\n"
           "cat > \"$d/sendmail.message\"\n"
           "if [ -s \"$d/exit\" ]; then echo 'first line' >&2; echo 'msmtp: recipient address "
           "refused' >&2; exit \"$(cat \"$d/exit\")\"; fi\n",
           0755);
}

class MailTargets : public ::testing::Test {
protected:
  MailTargets() {
    writeFakeSendmail(sb);
    sb.global["sendmail_path"] = sb.path("bin/sendmail");
    sb.writeConfig();
  }
  Sandbox sb;
};

TEST_F(MailTargets, AddedWithoutProducerOrSecretAndRefusedWithABrokenAddress) {
  expectOK(sb.run({"events", "targets", "add", "ops", "--url", "mailto:ops@example.org,oncall@example.org"}));
  auto shown = sb.run({"events", "targets", "show", "ops"});
  ASSERT_EQ(shown.status, 0) << shown.err;
  EXPECT_NE(shown.out.find("ops   true     mailto:ops@example.org,oncall@example.org  -         -            "),
            std::string::npos)
      << shown.out;
  const struct Case {
    std::string url;
    std::string err;
  } cases[] = {
      {"mailto:ops@example.org\r\nBcc: x@evil.example",
       "invalid mail address \"ops@example.org\\r\\nBcc: x@evil.example\""},
      {"mailto:", "--url mailto: names no address"},
      {"mailto:ops@example.org?cc=x@evil.example", "invalid mail address \"ops@example.org?cc=x@evil.example\""},
      {"ftp://files.example/x", "--url must use http, https or mailto"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    expectError(sb.run({"events", "targets", "add", "bad", "--url", c.url}), c.err);
    expectError(sb.run({"events", "targets", "update", "ops", "--url", c.url}), c.err);
  }
  EXPECT_EQ(sb.run({"events", "targets", "show", "bad"}).status, 1);
}

TEST_F(MailTargets, FlushHandsTheMessageToSendmailAndARefusalIsAFailedAttempt) {
  expectOK(sb.run({"events", "targets", "add", "ops", "--url", "mailto:ops@example.org"}));
  expectOK(sb.run({"events", "subscriptions", "add", "to-ops", "--target", "ops"}));
  {
    aw::StateDb db(sb.statePath());
    ASSERT_TRUE(aw::insertEvent(db, event(1, {.createdAt = *aw::parseRfc3339("2025-03-01T08:00:01Z")})));
    ASSERT_TRUE(aw::insertEvent(db, event(2, {.createdAt = *aw::parseRfc3339("2025-03-01T08:00:02Z")})));
  }
  sb.write("bin/exit", "69\n");
  auto r = sb.run({"events", "flush"});
  EXPECT_EQ(r.status, 0) << r.err;
  // A sendmail that ran and refused answered: each event is tried, and each waits.
  expectFlushOutput(r.out, "delivered 0 event(s), failed 2 event(s)\n", 2);
  EXPECT_EQ(r.err, "");
  auto shown = aw::json::parse(sb.run({"events", "show", "1"}).out);
  EXPECT_EQ(shown["last_error"], "mail delivery failed: sendmail " + sb.path("bin/sendmail") +
                                     ": exit status 69: msmtp: recipient address refused");
  EXPECT_EQ(shown["delivery_status"], "failed");

  sb.write("bin/exit", "");
  expectOK(sb.run({"events", "retry", "2"}), "delivered 1 event(s), failed 0 event(s)\n");
  EXPECT_EQ(sb.read("bin/sendmail.args"), "-t\n-oi\n");
  std::string message = sb.read("bin/sendmail.message");
  EXPECT_TRUE(message.starts_with("To: ops@example.org\nSubject: [acmewright] ")) << message;
  EXPECT_NE(message.find("\nContent-Transfer-Encoding: quoted-printable\n"), std::string::npos) << message;
  EXPECT_EQ(aw::json::parse(sb.run({"events", "show", "2"}).out)["delivery_status"], "delivered");
}

TEST_F(MailTargets, DoctorChecksSendmailOnlyWhenAMailTargetIsEnabled) {
  auto r = sb.run({"doctor"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.find("sendmail_path"), std::string::npos) << r.out;

  expectOK(sb.run({"events", "targets", "add", "ops", "--url", "mailto:ops@example.org"}));
  r = sb.run({"doctor"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("\nsendmail_path: ok (" + sb.path("bin/sendmail") + ")\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\nevent_target ops: mail (mailto:ops@example.org)\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.err.find("sendmail"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("secret file"), std::string::npos) << r.err;

  for (const std::string& missing : {sb.path("bin/none"), std::string("no-such-sendmail")}) {
    SCOPED_TRACE(missing);
    sb.global["sendmail_path"] = missing;
    sb.writeConfig();
    r = sb.run({"doctor"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("\nsendmail_path: missing (" + missing + ")\n"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("WARN: sendmail_path \"" + missing +
                         "\" is not an executable program: mail target ops cannot be delivered (install a sendmail "
                         "interface such as msmtp-mta, or set sendmail_path)\n"),
              std::string::npos)
        << r.err;
  }
  // A disabled mail target runs no sendmail: nothing to check.
  expectOK(sb.run({"events", "targets", "update", "ops", "--enabled=false"}));
  r = sb.run({"doctor"});
  EXPECT_EQ(r.err.find("sendmail"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace awtest
