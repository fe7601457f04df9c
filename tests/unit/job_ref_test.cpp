/*
 * Checks how the text given for a job is turned into that job, against a database file in a
 * temporary directory. SetUp stores two jobs and renames one, so each test can look up by ID,
 * current name or former name. One test covers which job is found, the other the error text each
 * kind of command shows.
 */
#include <gtest/gtest.h>

#include <string>

#include "store/errors.hpp"
#include "store/job_ref.hpp"
#include "store/jobs.hpp"
#include "store/state_db.hpp"
#include "support/builders.hpp"
#include "support/temp_dir.hpp"

namespace {

class JobRef : public ::testing::Test {
protected:
  // Jobs "web" (ID 1, renamed from "www") and "3" (ID 2).
  void SetUp() override {
    // Insertion order fixes the IDs: "www" gets 1 and "3" gets 2. A job whose name is a number
    // other than its own ID lets the tests tell the two kinds of lookup apart.
    for (const char* name : {"www", "3"}) {
      auto j = awtest::httpJob(name, {.domains = std::vector<std::string>{"example.org"}, .webroot = ""});
      ASSERT_TRUE(aw::insertJob(db, j));
    }
    ASSERT_TRUE(aw::renameJob(db, 1, "web"));
  }
  awtest::TempDir dir;
  // Built from the path of `dir`, so it must be declared after it.
  aw::StateDb db{dir.path("state.db")};
};

TEST_F(JobRef, AnIdFirstThenTheTrimmedNameOrAlias) {
  struct Case {
    std::string ref;
    std::string name;
  } cases[] = {
      {"1", "web"}, {" 2 ", "3"}, {"3", "3"}, {"web", "web"}, {" www\t", "web"},
  };
  // " 2 " is trimmed and taken as ID 2, while "3" matches no ID and falls back to the name.
  for (const auto& c : cases) {
    auto job = aw::resolveJobRef(db, c.ref);
    ASSERT_TRUE(job) << c.ref << ": " << job.error().text();
    EXPECT_EQ(job->name, c.name) << c.ref;
  }
  // The twenty nines do not fit in 64 bits, yet must still report a missing job.
  for (std::string ref : {"0", "-1", "99", "99999999999999999999", "nope"}) {
    auto job = aw::resolveJobRef(db, ref);
    ASSERT_FALSE(job) << ref;
    EXPECT_TRUE(job.error().is(aw::ErrJobNotFound)) << ref << ": " << job.error().text();
  }
}

// The three wordings the commands have always used, for a reference that
// names no job and for a database that cannot be opened.
TEST_F(JobRef, EachCommandKeepsItsWording) {
  // `plain` is an ordinary file, so no database can be opened beneath it.
  dir.write("plain", "");
  aw::StateDb broken(dir.path("plain/state.db"));
  struct Case {
    aw::JobRefTexts texts;
    std::string notFound;
    std::string brokenPrefix;
  } cases[] = {
      {aw::JobRefTexts::Lookup, "job we\\nb not found", "resolve job we\\nb: state database "},
      {aw::JobRefTexts::Edit, "job we\\nb not found", "state database "},
      {aw::JobRefTexts::Removal, "job we\\x0ab not found", "state database "},
  };
  for (const auto& c : cases) {
    auto missing = aw::resolveJobRefForCommand(db, "we\nb", c.texts);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().text(), c.notFound);
    EXPECT_EQ(aw::jobNotFoundText("we\nb", c.texts), c.notFound);
    auto failed = aw::resolveJobRefForCommand(broken, "we\nb", c.texts);
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().text().starts_with(c.brokenPrefix)) << failed.error().text();
  }
  auto found = aw::resolveJobRefForCommand(db, "www", aw::JobRefTexts::Removal);
  ASSERT_TRUE(found) << found.error().text();
  EXPECT_EQ(found->name, "web");
}

}  // namespace
