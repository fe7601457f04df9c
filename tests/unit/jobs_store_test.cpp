/*
 * Runs the job store against a database file: insert, list, get, rename, update, delete and
 * import. Nearly every call opens the file through its own OneShotDb on the same path, so one step
 * sees another's work only through what was stored. Ids count up from 1 in insert order, and many
 * tests name jobs by those numbers, so adding an insert at the start of a test shifts them.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include "store/errors.hpp"
#include "store/jobs.hpp"
#include "store/state_db.hpp"
#include "support/builders.hpp"
#include "support/temp_dir.hpp"
#include "support/one_shot_db.hpp"

namespace {

// The HTTP job `name` for <name>.example.org, without a webroot.
aw::JobConfig job(const std::string& name) { return awtest::httpJob(name, {.webroot = ""}); }

// GoogleTest builds a new fixture for each test, so every test has its own directory and its ids
// start at 1 again.
class JobStore : public ::testing::Test {
protected:
  std::string db() const { return dir.path("state/state.db"); }
  // A failed ASSERT here leaves only this helper; the test that called it carries on with the
  // failure recorded.
  void insert(const std::string& name) {
    auto r = aw::insertJob(awtest::OneShotDb(db()), job(name));
    ASSERT_TRUE(r) << name << ": " << r.error().text();
  }
  // Gives 0 for any failed lookup, not just an unknown name. Stored ids start at 1, so 0 cannot be
  // mistaken for a job.
  int64_t idOf(const std::string& name) {
    auto j = aw::getJob(awtest::OneShotDb(db()), name);
    return j ? j->id : 0;
  }
  awtest::TempDir dir;
};

TEST_F(JobStore, EmptyListIsEmptyAndListingIsByName) {
  auto empty = aw::listJobs(awtest::OneShotDb(db()));
  ASSERT_TRUE(empty) << empty.error().text();
  EXPECT_TRUE(empty->empty());
  // The insert order differs from the name order, so the ids tell them apart: the listing a, b, c
  // must show 2, 1, 3.
  insert("b");
  insert("a");
  insert("c");
  auto jobs = aw::listJobs(awtest::OneShotDb(db()));
  ASSERT_TRUE(jobs);
  ASSERT_EQ(jobs->size(), 3u);
  EXPECT_EQ((*jobs)[0].name, "a");
  EXPECT_EQ((*jobs)[0].id, 2);
  EXPECT_EQ((*jobs)[1].id, 1);
  EXPECT_EQ((*jobs)[2].id, 3);
}

TEST_F(JobStore, FieldsRoundTripAndAbsentStaysAbsent) {
  aw::JobConfig j = job("web");
  j.email = "a@b.org";
  // An empty list, not an absent one; the comparison below fails if the store turns one into the
  // other.
  j.dnsResolvers = std::vector<std::string>{};
  j.httpWebroot = "/srv/www";
  j.days = 12;
  j.extraArgs = std::vector<std::string>{"--key-type", "ec384"};
  j.schedule = "03:15";
  j.onCalendar = "daily";
  ASSERT_TRUE(aw::insertJob(awtest::OneShotDb(dir.path("s.db")), j));
  auto got = aw::getJob(awtest::OneShotDb(dir.path("s.db")), "web");
  ASSERT_TRUE(got) << got.error().text();
  // The record passed in has no id of its own, so the expected one is completed with the id of the
  // first row.
  j.id = 1;
  j.enabled = true;  // absent is stored as enabled and reads back present
  EXPECT_EQ(*got, j);

  aw::JobConfig bare;
  bare.name = "bare";
  bare.enabled = false;
  ASSERT_TRUE(aw::insertJob(awtest::OneShotDb(dir.path("s.db")), bare));
  got = aw::getJob(awtest::OneShotDb(dir.path("s.db")), "bare");
  ASSERT_TRUE(got);
  EXPECT_FALSE(got->domains.has_value());
  EXPECT_FALSE(got->extraArgs.has_value());
  // The optional equals false only if it holds a value, so an absent one would fail here too.
  EXPECT_EQ(got->enabled, false);
}

// A whole job reads back every field as stored; a listing reads each job's
// listed fields (id, name, provider, domains, enabled, schedule, on-calendar)
// into one record refilled per row and leaves the others at their defaults.
TEST_F(JobStore, WholeJobsReadEveryFieldAndListingsOnlyTheListedOnes) {
  aw::JobConfig first = job("first");
  first.email = "ops@example.org";
  first.dnsResolvers = std::vector<std::string>{"127.0.0.1:53"};
  first.httpWebroot = "/srv/first";
  first.days = 21;
  first.extraArgs = std::vector<std::string>{"--key-type", "ec256"};
  first.enabled = false;
  first.schedule = "04:30";
  first.onCalendar = "weekly";
  first.postHookOn = aw::PostHookOn::Changed;
  first.renewWindow = aw::RenewWindow::Lifetime;
  first.verify = std::vector<std::string>{"www@127.0.0.1:8443"};
  aw::JobConfig second = job("second");
  second.domains = std::vector<std::string>{"b.example.org", "c.example.org"};
  second.enabled = true;
  second.schedule = "daily";
  ASSERT_TRUE(aw::insertJob(awtest::OneShotDb(db()), first));
  ASSERT_TRUE(aw::insertJob(awtest::OneShotDb(db()), second));
  // Set only after both inserts, as the ids the store is expected to have given in that order.
  first.id = 1;
  second.id = 2;

  auto whole = aw::listJobs(awtest::OneShotDb(db()));
  ASSERT_TRUE(whole) << whole.error().text();
  EXPECT_EQ(*whole, (std::vector<aw::JobConfig>{first, second}));
  auto byId = aw::getJobById(awtest::OneShotDb(db()), 1);
  ASSERT_TRUE(byId) << byId.error().text();
  EXPECT_EQ(*byId, first);

  // Starts from a default record, so the comparison works both ways: a listed field that was not
  // read fails, and so does an unlisted one that was filled in, such as the email of the first
  // job.
  auto listed = [](const aw::JobConfig& j) {
    aw::JobConfig out;
    out.id = j.id;
    out.name = j.name;
    out.provider = j.provider;
    out.domains = j.domains;
    out.enabled = j.enabled;
    out.schedule = j.schedule;
    out.onCalendar = j.onCalendar;
    return out;
  };
  std::vector<aw::JobConfig> seen;
  auto walked = aw::forEachListedJob(awtest::OneShotDb(db()), [&](const aw::JobConfig& j) -> aw::Result<void> {
    // The copy is needed because the same record is refilled for the next row; kept pointers would
    // all show the last job.
    seen.push_back(j);
    return {};
  });
  ASSERT_TRUE(walked) << walked.error().text();
  EXPECT_EQ(seen, (std::vector<aw::JobConfig>{listed(first), listed(second)}));
}

TEST_F(JobStore, RenameKeepsFormerNamesAsAliases) {
  insert("web");
  insert("other");
  // The new name is trimmed before it is stored: " www " becomes "www".
  auto renamed = aw::renameJob(awtest::OneShotDb(db()), 1, " www ");
  ASSERT_TRUE(renamed) << renamed.error().text();
  EXPECT_EQ(renamed->name, "www");
  EXPECT_EQ(idOf("web"), 1);
  EXPECT_EQ(idOf("www"), 1);
  // A former name stays reserved for its job, so a new job cannot take it.
  auto dup = aw::insertJob(awtest::OneShotDb(db()), job("web"));
  ASSERT_FALSE(dup);
  EXPECT_EQ(dup.error().text(), "job name web already exists");
  // The existence check trims while the name is shown as passed.
  dup = aw::insertJob(awtest::OneShotDb(db()), job(" other "));
  ASSERT_FALSE(dup);
  EXPECT_EQ(dup.error().text(), "job name  other  already exists");

  // A chain: every former name finds the job.
  ASSERT_TRUE(aw::renameJob(awtest::OneShotDb(db()), 1, "w3"));
  for (const char* n : {"web", "www", "w3"}) EXPECT_EQ(idOf(n), 1) << n;

  // Back onto an own alias: allowed, and that alias stops being one.
  renamed = aw::renameJob(awtest::OneShotDb(db()), 1, "web");
  ASSERT_TRUE(renamed) << renamed.error().text();
  EXPECT_EQ(renamed->name, "web");
  auto alias = aw::openStateDb(db());
  ASSERT_TRUE(alias);
  auto st = aw::prepare(*alias, "SELECT group_concat(alias_name) FROM (SELECT alias_name FROM job_aliases ORDER BY 1)");
  ASSERT_TRUE(st && *st->step());
  EXPECT_EQ(st->columnText(0), "w3,www");
}

TEST_F(JobStore, RenameRefusals) {
  insert("web");
  insert("mail");
  ASSERT_TRUE(aw::renameJob(awtest::OneShotDb(db()), 2, "smtp"));  // "mail" is now an alias of job 2
  struct Case {
    int64_t id;
    const char* name;
    const char* want;
  } cases[] = {
      {1, "smtp", "job smtp already exists"},
      {1, " mail ", "job alias mail already exists"},
      {1, "   ", "job name is required"},
      {99, "x", "job not found: sql: no rows in result set"},
  };
  for (const auto& c : cases) {
    // A current name, an alias of another job, a blank name and an unknown id each have their own
    // message. " mail " is trimmed before the check, so the message shows it without blanks.
    auto r = aw::renameJob(awtest::OneShotDb(db()), c.id, c.name);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().text(), c.want);
  }
  // The table compares texts; this checks the error's kind, which a caller can test without
  // reading the message.
  EXPECT_TRUE(aw::renameJob(awtest::OneShotDb(db()), 99, "x").error().is(aw::ErrJobNotFound));
  // Renaming to the current name changes nothing and returns the job.
  auto same = aw::renameJob(awtest::OneShotDb(db()), 1, "web");
  ASSERT_TRUE(same);
  EXPECT_EQ(same->name, "web");
  EXPECT_EQ(idOf("web"), 1);
  EXPECT_EQ(idOf("smtp"), 2);
}

TEST_F(JobStore, UpdateMatchesCurrentNamesOnly) {
  insert("web");
  ASSERT_TRUE(aw::renameJob(awtest::OneShotDb(db()), 1, "www"));
  // Uses the former name. A lookup would follow the alias to job 1, but an update must not, or a
  // stale record could overwrite the renamed job.
  aw::JobConfig j = job("web");
  auto r = aw::updateJob(awtest::OneShotDb(db()), j);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(aw::ErrJobNotFound));
  j.name = "www";
  j.days = 7;
  ASSERT_TRUE(aw::updateJob(awtest::OneShotDb(db()), j));
  // Reading through the alias reaches the same row, so the new value of days shows under the old
  // name.
  EXPECT_EQ(aw::getJob(awtest::OneShotDb(db()), "web")->days, 7);
  // Lookups do not trim.
  EXPECT_TRUE(aw::getJob(awtest::OneShotDb(db()), " www").error().is(aw::ErrJobNotFound));
}

TEST_F(JobStore, DeleteByAliasRemovesTheJobAndAllItsAliases) {
  insert("web");
  ASSERT_TRUE(aw::renameJob(awtest::OneShotDb(db()), 1, "www"));
  ASSERT_TRUE(aw::renameJob(awtest::OneShotDb(db()), 1, "w3"));
  ASSERT_TRUE(aw::deleteJob(awtest::OneShotDb(db()), "web"));
  for (const char* n : {"web", "www", "w3"})
    EXPECT_TRUE(aw::getJob(awtest::OneShotDb(db()), n).error().is(aw::ErrJobNotFound)) << n;
  // Deleting a job that is gone is an error, not a quiet success.
  EXPECT_TRUE(aw::deleteJob(awtest::OneShotDb(db()), "web").error().is(aw::ErrJobNotFound));
  // The former names are free again.
  insert("web");
}

TEST_F(JobStore, IDsAreNeverReusedAfterDeleteAll) {
  insert("a");
  insert("b");
  // Leaves the alias "a" behind, so that deleting all jobs has an alias to clear as well as the
  // jobs.
  ASSERT_TRUE(aw::renameJob(awtest::OneShotDb(db()), 1, "a2"));
  ASSERT_TRUE(aw::deleteAllJobs(awtest::OneShotDb(db())));
  EXPECT_TRUE(aw::listJobs(awtest::OneShotDb(db()))->empty());
  EXPECT_TRUE(aw::getJob(awtest::OneShotDb(db()), "a").error().is(aw::ErrJobNotFound));
  insert("a");
  // Ids 1 and 2 are spent although the table was emptied, so the next job gets 3 and an old id
  // kept elsewhere cannot point to it.
  EXPECT_EQ(idOf("a"), 3);
}

TEST_F(JobStore, BadStoredListIsTheDecodersError) {
  insert("web");
  {
    // Writes past the store's own checks to put an object where a list belongs. The block closes
    // this handle before the store reads the file again.
    auto h = aw::openStateDb(db());
    ASSERT_TRUE(h);
    ASSERT_TRUE(aw::execute(*h, "UPDATE jobs SET domains_json = '{\"a\":1}'"));
  }
  EXPECT_FALSE(aw::getJob(awtest::OneShotDb(db()), "web"));
  // One unreadable row fails the whole listing; it is not skipped.
  EXPECT_FALSE(aw::listJobs(awtest::OneShotDb(db())));
}

TEST_F(JobStore, ConcurrentWritersFromSeveralProcessesAllSucceed) {
  ASSERT_TRUE(aw::listJobs(awtest::OneShotDb(db())));  // create the file first
  constexpr int kProcs = 4, kJobsEach = 25;
  std::vector<pid_t> pids;
  for (int p = 0; p < kProcs; ++p) {
    // No connection is open at this point, since the one above ended with its statement. That
    // matters because an SQLite connection must not be carried across a fork.
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // The child only counts its failures and reports them by exit status, because a GoogleTest
      // failure recorded in the child would never reach the parent. It leaves by _exit, so it runs
      // neither the rest of the test nor the parent's exit handlers.
      int failures = 0;
      for (int i = 0; i < kJobsEach; ++i) {
        if (!aw::insertJob(awtest::OneShotDb(db()), job("p" + std::to_string(p) + "-" + std::to_string(i)))) ++failures;
        if (!aw::listJobs(awtest::OneShotDb(db()))) ++failures;
      }
      ::_exit(failures == 0 ? 0 : 1);
    }
    pids.push_back(pid);
  }
  for (pid_t pid : pids) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // WIFEXITED comes first because the exit status means something only after a normal exit; a
    // child killed by a signal fails here.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  auto jobs = aw::listJobs(awtest::OneShotDb(db()));
  ASSERT_TRUE(jobs);
  // All names differ, from p0-0 to p3-24, so 4 processes with 25 jobs each must leave exactly 100
  // rows.
  EXPECT_EQ(jobs->size(), static_cast<size_t>(kProcs * kJobsEach));
}

// One import of many new jobs checks each name's units against the stored
// jobs and the ones imported before it, without reading the table per job
// (which made 40,000 jobs take over a minute); the last one, sharing the
// units of the first, still fails the whole import.
TEST_F(JobStore, AnImportOfManyJobsChecksEveryUnitBaseInOnePass) {
  insert("stored");
  std::vector<aw::JobConfig> jobs;
  for (int i = 0; i < 20000; ++i) jobs.push_back(job(fmt::format("job-{}", i)));
  // Both imports share this one handle, while idOf reads through another and so sees only what was
  // committed.
  aw::StateDb state(db());
  auto counts = aw::importJobs(state, jobs, aw::ImportMode::KeepExisting);
  ASSERT_TRUE(counts) << counts.error().text();
  EXPECT_EQ(counts->imported, 20000);
  EXPECT_NE(idOf("job-19999"), 0);

  // "Stored" and "stored" are different job names but give the same unit base, acmewright-stored.
  // The clash comes second on purpose: new-1 is fine by itself and must still be absent
  // afterwards.
  jobs = {job("new-1"), job("Stored")};
  auto clash = aw::importJobs(state, jobs, aw::ImportMode::KeepExisting);
  ASSERT_FALSE(clash);
  EXPECT_EQ(clash.error().text(), "job Stored would share the units acmewright-stored of job stored");
  EXPECT_EQ(idOf("new-1"), 0);
}

}  // namespace
