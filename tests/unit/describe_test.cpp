/*
 * Checks the helpers from which command actions are built: refusing work without --yes, loading a
 * config or session before the work, and turning a not-found error into readable text. An action
 * is either run through a command tree with run(), which captures the exit status and both
 * streams, or called directly. Where it matters, the work records its calls, so a test can show
 * that a refusal or a failed load kept it from running.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "cli/describe.hpp"
#include "cmdline/command.hpp"
#include "store/errors.hpp"
#include "support/temp_dir.hpp"

namespace {

struct Outcome {
  int status;
  std::string out;
  std::string err;
};

// argv starts with the program name, as in main().
Outcome run(aw::Command& root, std::vector<const char*> argv) {
  std::ostringstream out, err;
  aw::CommandIo io{out, err};
  int status = aw::executeTree(root, static_cast<int>(argv.size()), argv.data(), io);
  return {status, out.str(), err.str()};
}

// --yes stands where it was added among the flags, and nothing runs without it.
TEST(RefuseWithoutYes, FlagInPlaceAndNoWorkWithoutIt) {
  aw::Command root("tool", "A tool");
  auto& del = root.add(std::make_unique<aw::Command>("delete <x>", "Delete one"));
  del.args = aw::ArgRule::exactly(1);
  bool first = false, last = false;
  std::vector<std::string> ran;
  del.flag("first", first, "before");
  // The call itself adds the yes flag to `del`, so its place in the list follows from the order of
  // these statements: after "first" and before "last".
  del.run = aw::refuseWithoutYes(del, [&ran](const aw::Args& args, aw::CommandIo&) -> aw::Result<void> {
    ran.push_back(args[0]);
    return {};
  });
  del.flag("last", last, "after");
  std::vector<std::string> names;
  for (const auto& f : del.flags()) names.push_back(f.longName);
  EXPECT_EQ(names, (std::vector<std::string>{"first", "yes", "last"}));

  auto refused = run(root, {"tool", "delete", "a"});
  EXPECT_EQ(refused.status, 1);
  // The verb comes from the command's usage "delete <x>", without the argument.
  EXPECT_EQ(refused.err, "refusing to delete without --yes\n");
  EXPECT_TRUE(ran.empty());
  EXPECT_EQ(run(root, {"tool", "delete", "b", "--yes"}).status, 0);
  EXPECT_EQ(ran, std::vector<std::string>{"b"});

  auto& purge = root.add(std::make_unique<aw::Command>("purge", "Purge all"));
  purge.run = aw::refuseWithoutYes(
      purge, [](const aw::Args&, aw::CommandIo&) -> aw::Result<void> { return {}; }, "purge");
  EXPECT_EQ(run(root, {"tool", "purge"}).err, "refusing to purge without --yes\n");
}

// What a command loads is chosen from its words; a failure to load reads
// "config load failed: ..." and the work does not run.
TEST(WithSession, LoadsWhatTheWordsNeedAndWrapsItsFailureOnce) {
  awtest::TempDir dir;
  // A plain file where the database path needs a directory, so plain/state.db cannot be opened.
  dir.write("plain", "");
  dir.write("config.json", R"({"global": {"state_db": ")" + dir.path("plain/state.db") + R"("}})");
  aw::AppOptions opts{dir.path("config.json")};
  int runs = 0;
  auto action = aw::withSession(
      opts, [](const aw::Args& args) { return args.empty() ? aw::Needs::JobStore : aw::Needs::Session; },
      [&runs](aw::Session&, const aw::Args&, aw::CommandIo&) -> aw::Result<void> {
        ++runs;
        return {};
      });
  std::ostringstream out, err;
  aw::CommandIo io{out, err};
  // With a word the action needs only a session, so it succeeds despite the unusable database
  // path; without words it needs the job store, and the load fails.
  EXPECT_TRUE(action({"web"}, io)) << "a session opens nothing yet";
  auto opened = action({}, io);
  ASSERT_FALSE(opened);
  EXPECT_TRUE(opened.error().text().starts_with("config load failed: load jobs: state database "))
      << opened.error().text();
  // Only the first call reached the work.
  EXPECT_EQ(runs, 1);

  opts.cfgPath = dir.path("missing.json");
  auto missing = aw::withConfig(opts, [&runs](aw::AppConfig&, const aw::Args&, aw::CommandIo&) -> aw::Result<void> {
    ++runs;
    return {};
  })({}, io);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().text().starts_with("config load failed: read config: ")) << missing.error().text();
  EXPECT_EQ(runs, 1);
}

TEST(NotFoundAs, OnlyTheSentinelBecomesTheText) {
  aw::Error missing = aw::notFound(aw::ErrSecretNotFound);
  aw::Error other("disk full");
  EXPECT_EQ(aw::notFoundAs(missing, aw::ErrSecretNotFound, "secret a/b not found").text(), "secret a/b not found");
  // Another sentinel does not match, so the error passes through unchanged.
  EXPECT_EQ(aw::notFoundAs(missing, aw::ErrJobNotFound, "job x not found").text(), missing.text());
  EXPECT_EQ(aw::notFoundAs(other, aw::ErrSecretNotFound, "secret a/b not found").text(), "disk full");
  // A match gives the bare text; the prefix "show failed" goes only before other errors, as the
  // next check shows.
  EXPECT_EQ(aw::notFoundAs(missing, aw::ErrSecretNotFound, "gone", "show failed").text(), "gone");
  EXPECT_EQ(aw::notFoundAs(other, aw::ErrSecretNotFound, "gone", "show failed").text(), "show failed: disk full");
  // A result that holds a value comes back with that value.
  aw::Result<int> found = 7;
  EXPECT_EQ(*aw::notFoundAs(found, aw::ErrSecretNotFound, "gone"), 7);
}

}  // namespace
