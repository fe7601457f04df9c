#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "cli/sandbox.hpp"
#include "store/event_spool.hpp"
#include "store/state_db.hpp"
#include "support/builders.hpp"
#include "support/receiver.hpp"

namespace awtest {
namespace {

using Strings = std::vector<std::string>;

// Spools one pending event with ID "acmewright-web-1" into the sandbox.
void spoolOne(const Sandbox& sb) {
  aw::StateDb db(sb.statePath());
  ASSERT_TRUE(aw::insertEvent(db, event(1, {.jobId = 1, .createdAt = *aw::parseRfc3339("2025-03-01T08:00:01Z")})));
}

// A secret file that someone else could have chosen or read signs nothing:
// the delivery records a failed attempt naming the file and sends no request,
// and doctor names the same problem.
TEST(EventSecretSafety, ASecretFileNotPrivateToThisUserSignsNothing) {
  TempDir receiverDir;
  Receiver rx(receiverDir.path());
  struct Case {
    std::string what;
    std::function<void(const Sandbox&, const std::string&)> make;  // makes the secret file at the path
    std::string why;                                               // the delivery's reason, after "<path>: file is "
    std::string state;                                             // doctor's state of the file
    bool needsRoot = false;
  };
  const std::string key = std::string(64, 'a') + "\n";
  const Case cases[] = {
      {.what = "a link to a private file",
       .make =
           [&](const Sandbox& sb, const std::string& path) {
             sb.write("private.secret", key, 0600);
             ASSERT_EQ(::symlink(sb.path("private.secret").c_str(), path.c_str()), 0);
           },
       .why = "a symbolic link",
       .state = "a symbolic link"},
      {.what = "a dangling link",
       .make =
           [](const Sandbox& sb, const std::string& path) {
             ASSERT_EQ(::symlink(sb.path("elsewhere.secret").c_str(), path.c_str()), 0);
           },
       .why = "a symbolic link",
       .state = "a symbolic link"},
      {.what = "a file of another user",
       .make =
           [&](const Sandbox& sb, const std::string& path) {
             sb.write("hook.secret", key, 0600);
             ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
           },
       .why = "owned by another user (uid 65534)",
       .state = "owned by another user",
       .needsRoot = true},
      {.what = "a file the group may write",
       .make = [&](const Sandbox& sb, const std::string&) { sb.write("hook.secret", key, 0620); },
       .why = "writable by group or others (mode 0620)",
       .state = "writable by group or others"},
      {.what = "a file anyone may write and read",
       .make = [&](const Sandbox& sb, const std::string&) { sb.write("hook.secret", key, 0666); },
       .why = "writable by group or others (mode 0666)",
       .state = "writable by group or others"},
      {.what = "a file others may read",
       .make = [&](const Sandbox& sb, const std::string&) { sb.write("hook.secret", key, 0604); },
       .why = "readable by group or others (mode 0604)",
       .state = "readable by group or others"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.needsRoot && ::geteuid() != 0) continue;  // only root can give a file away
    Sandbox sb;
    const std::string path = sb.path("hook.secret");
    c.make(sb, path);
    expectOK(sb.run({"events", "targets", "add", "hook", "--url", rx.url("/ok"), "--producer-id", "acmewright-hook",
                     "--secret-file", path}));
    expectOK(sb.run({"events", "subscriptions", "add", "to-hook", "--target", "hook"}));
    spoolOne(sb);

    // A flush and a retry alike record the refusal and go on.
    for (const Strings& args : {Strings{"events", "flush"}, Strings{"events", "retry", "1"}}) {
      auto r = sb.run(args);
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.err, "");
      // The flush tells that the refused event waits for its next attempt; a retry says nothing of waits.
      expectFlushOutput(r.out, "delivered 0 event(s), failed 1 event(s)\n", args[1] == "flush" ? 1 : 0);
      auto shown = sb.run({"events", "show", "1"});
      ASSERT_EQ(shown.status, 0) << shown.err;
      auto event = aw::json::parse(shown.out);
      EXPECT_EQ(event["last_error"], "read event secret: " + path + ": file is " + c.why);
      EXPECT_EQ(event["delivery_status"], "failed");
    }

    auto doctor = sb.run({"doctor"});
    ASSERT_EQ(doctor.status, 0) << doctor.err;
    EXPECT_NE(doctor.out.find("event_target hook: secret file " + c.state + " (" + path + ")\n"), std::string::npos)
        << doctor.out;
    EXPECT_NE(doctor.err.find("WARN: event target \"hook\": secret file \"" + path + "\" is " + c.state + "\n"),
              std::string::npos)
        << doctor.err;
  }
  EXPECT_TRUE(rx.requests().empty());
}

}  // namespace
}  // namespace awtest
