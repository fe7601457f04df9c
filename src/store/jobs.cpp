#include "store/jobs.hpp"

#include <set>

#include "base/strings.hpp"
#include "domain/json_fields.hpp"
#include "domain/unit_base.hpp"
#include "store/errors.hpp"
#include "store/state_db.hpp"

namespace aw {

namespace {

constexpr std::string_view kJobColumns =
    "id, name, email, provider, domains_json, dns_resolvers_json, http_webroot, days, keep_going, "
    "extra_args_json, enabled, schedule, on_calendar, post_hook_on, renew_window, verify_json";

std::string selectJobs(std::string_view tail) { return fmt::format("SELECT {} FROM jobs {}", kJobColumns, tail); }

// A single-row lookup of a job; no row becomes not found.
Result<JobConfig> lookupJob(Statement& st) {
  return queryOne(st, scanJob, ErrJobNotFound);
}

int64_t enabledColumn(const JobConfig& job) { return job.isEnabled() ? 1 : 0; }

// Fails when a job named `name` would have the unit base of a stored job
// other than job `self` (0 for none): every command that finds a job's units
// by its name would find the other's too.
Result<void> checkUnitBaseFree(const Database& db, std::string_view name, int64_t self) {
  std::string base = jobUnitBase(name);
  TRY_ASSIGN(auto st, prepare(db, "SELECT id, name FROM jobs ORDER BY name"));
  for (;;) {
    TRY_ASSIGN(bool has, st.step());
    if (!has) return {};
    if (st.columnInt(0) == self || jobUnitBase(st.columnView(1)) != base) continue;
    return fail("job {} would share the units acmewright-{} of job {}", escapeControl(name), base,
                escapeControl(st.columnView(1)));
  }
}

}  // namespace

namespace {

// The closed sets of the job `job` from the words its row stores (see
// `jobWords`); a word the program never writes (a row edited by hand) fails
// with the job's name.
Result<void> readJobWords(JobConfig& job, std::string_view provider, std::string_view postHookOn,
                          std::string_view renewWindow) {
  auto p = parseProvider(provider);
  if (!p) return failWrap(std::move(p).error(), "job {}", job.name);
  job.provider = *p;
  job.postHookOn.reset();
  job.renewWindow.reset();
  if (!trimView(postHookOn).empty()) {
    auto on = parsePostHookOn(postHookOn);
    if (!on) return failWrap(std::move(on).error(), "job {}", job.name);
    job.postHookOn = *on;
  }
  if (!trimView(renewWindow).empty()) {
    auto window = parseRenewWindow(renewWindow);
    if (!window) return failWrap(std::move(window).error(), "job {}", job.name);
    job.renewWindow = *window;
  }
  return {};
}

// The words a row stores for the closed sets of `job`: provider, post_hook_on, renew_window ("" for the setting).
std::tuple<std::string, std::string, std::string> jobWords(const JobConfig& job) {
  return {std::string(providerName(job.provider)),
          job.postHookOn ? std::string(postHookOnName(*job.postHookOn)) : std::string(),
          job.renewWindow ? std::string(renewWindowName(*job.renewWindow)) : std::string()};
}

}  // namespace

Result<JobConfig> scanJob(const Scanner& row) {
  TRY(row.ready());
  JobConfig job;
  job.id = row.i64(0);
  job.name = row.text(1);
  job.email = row.text(2);
  std::string provider = row.text(3);
  std::string domains = row.text(4), resolvers = row.text(5), extra = row.text(9);
  job.httpWebroot = row.text(6);
  job.days = row.i64(7);
  int64_t enabled = row.i64(10);
  job.schedule = row.text(11);
  job.onCalendar = row.text(12);
  std::string postHookOn = row.text(13), renewWindow = row.text(14);
  std::string verify = row.text(15);
  TRY(readJobWords(job, provider, postHookOn, renewWindow));
  TRY_ASSIGN(job.domains, decodeTextList(domains));
  TRY_ASSIGN(job.dnsResolvers, decodeTextList(resolvers));
  TRY_ASSIGN(job.extraArgs, decodeTextList(extra));
  TRY_ASSIGN(job.verify, decodeTextList(verify));
  job.enabled = enabled == 1;
  return job;
}

Result<std::tuple<std::string, std::string, std::string>> marshalJobLists(const JobConfig& job) {
  return std::tuple{encodeTextList(job.domains), encodeTextList(job.dnsResolvers), encodeTextList(job.extraArgs)};
}

Result<void> adoptRowsRecordedUnder(const Database& db, int64_t id, const std::string& name) {
  TRY(execute(db, "UPDATE job_runs SET job_id = ? WHERE job_id = 0 AND job_name = ?", id, name));
  return execute(db, "UPDATE events SET job_id = ? WHERE job_id = 0 AND job_name = ?", id, name);
}

Result<int64_t> resolveJobId(const Database& db, const std::string& name) {
  std::string trimmed = trim(name);
  if (trimmed.empty()) return 0;
  {
    TRY_ASSIGN(auto st, prepare(db, "SELECT id FROM jobs WHERE name = ?", trimmed));
    TRY_ASSIGN(bool has, st.step());
    if (has) return st.columnInt(0);
  }
  TRY_ASSIGN(auto st, prepare(db, "SELECT job_id FROM job_aliases WHERE alias_name = ?", trimmed));
  TRY_ASSIGN(bool has, st.step());
  return has ? st.columnInt(0) : 0;
}

Result<std::vector<JobConfig>> listJobs(StateDb& state) {
  TRY_ASSIGN(const Database* conn, state.conn());
  const Database& db = *conn;
  TRY_ASSIGN(auto st, prepare(db, selectJobs("ORDER BY name")));
  return queryRows(st, scanJob);
}

Result<void> forEachListedJob(StateDb& state, const std::function<Result<void>(const JobConfig&)>& each) {
  TRY_ASSIGN(const Database* conn, state.conn());
  TRY_ASSIGN(auto st, prepare(*conn, "SELECT id, name, provider, domains_json, enabled, schedule, on_calendar "
                                     "FROM jobs ORDER BY name"));
  // One record, refilled for each row: a listing holds no more than one job at a time.
  JobConfig job;
  for (;;) {
    TRY_ASSIGN(bool has, st.step());
    if (!has) return {};
    job.id = st.columnInt(0);
    job.name.assign(st.columnView(1));
    TRY(readJobWords(job, st.columnView(2), "", ""));
    TRY_ASSIGN(job.domains, decodeTextList(st.columnView(3)));
    job.enabled = st.columnInt(4) == 1;
    job.schedule.assign(st.columnView(5));
    job.onCalendar.assign(st.columnView(6));
    TRY(each(job));
  }
}

Result<JobConfig> getJob(StateDb& state, const std::string& name) {
  TRY_ASSIGN(const Database* conn, state.conn());
  const Database& db = *conn;
  TRY_ASSIGN(auto st, prepare(db,
                              selectJobs("WHERE id = COALESCE((SELECT id FROM jobs WHERE name = ?), "
                                         "(SELECT job_id FROM job_aliases WHERE alias_name = ?), 0)"),
                              name, name));
  return lookupJob(st);
}

Result<JobConfig> getJobById(StateDb& state, int64_t id) {
  TRY_ASSIGN(const Database* conn, state.conn());
  const Database& db = *conn;
  TRY_ASSIGN(auto st, prepare(db, selectJobs("WHERE id = ?"), id));
  return lookupJob(st);
}

Result<void> insertJob(StateDb& state, const JobConfig& job) {
  TRY_ASSIGN(const Database* conn, state.conn());
  const Database& db = *conn;
  TRY_ASSIGN(int64_t existing, resolveJobId(db, job.name));
  if (existing != 0) return fail("job name {} already exists", escapeControl(job.name));
  TRY_ASSIGN(auto lists, marshalJobLists(job));
  auto& [domains, resolvers, extra] = lists;
  auto [provider, postHookOn, renewWindow] = jobWords(job);
  TRY_ASSIGN(auto tx, Transaction::begin(db));
  TRY(checkUnitBaseFree(db, job.name, 0));
  TRY(execute(db,
              "INSERT INTO jobs (name, email, provider, domains_json, dns_resolvers_json, http_webroot, days, "
              "keep_going, extra_args_json, enabled, schedule, on_calendar, post_hook_on, renew_window, verify_json) "
              "VALUES (?, ?, ?, ?, ?, ?, ?, 0, ?, ?, ?, ?, ?, ?, ?)",
              job.name, job.email, provider, domains, resolvers, job.httpWebroot, job.days, extra,
              enabledColumn(job), job.schedule, job.onCalendar, postHookOn, renewWindow, encodeTextList(job.verify)));
  TRY(adoptRowsRecordedUnder(db, db.lastInsertRowId(), job.name));
  return tx.commit();
}

Result<void> updateJob(StateDb& state, const JobConfig& job) {
  TRY_ASSIGN(const Database* conn, state.conn());
  const Database& db = *conn;
  TRY_ASSIGN(auto lists, marshalJobLists(job));
  auto& [domains, resolvers, extra] = lists;
  auto [provider, postHookOn, renewWindow] = jobWords(job);
  TRY(execute(db,
              "UPDATE jobs SET email = ?, provider = ?, domains_json = ?, dns_resolvers_json = ?, "
              "http_webroot = ?, days = ?, keep_going = 0, extra_args_json = ?, enabled = ?, schedule = ?, "
              "on_calendar = ?, post_hook_on = ?, renew_window = ?, verify_json = ?, updated_at = CURRENT_TIMESTAMP "
              "WHERE name = ?",
              job.email, provider, domains, resolvers, job.httpWebroot, job.days, extra, enabledColumn(job),
              job.schedule, job.onCalendar, postHookOn, renewWindow, encodeTextList(job.verify), job.name));
  if (db.changes() == 0) return fail(notFound(ErrJobNotFound));
  return {};
}

Result<JobConfig> renameJob(StateDb& state, int64_t id, const std::string& newName) {
  std::string name = trim(newName);
  {
    TRY_ASSIGN(const Database* conn, state.conn());
    const Database& db = *conn;
    if (name.empty()) return fail("job name is required");
    TRY_ASSIGN(auto tx, Transaction::begin(db));

    std::string current;
    {
      TRY_ASSIGN(auto st, prepare(db, "SELECT name FROM jobs WHERE id = ?", id));
      TRY_ASSIGN(bool has, st.step());
      if (!has) return fail(notFound(ErrJobNotFound));
      current = st.columnText(0);
    }
    bool unchanged = current == name;
    if (!unchanged) {
      TRY_ASSIGN(auto st, prepare(db, "SELECT id FROM jobs WHERE name = ?", name));
      TRY_ASSIGN(bool has, st.step());
      if (has && st.columnInt(0) != id) return fail("job {} already exists", escapeControl(name));
      unchanged = has;
    }
    if (!unchanged) {
      {
        TRY_ASSIGN(auto st, prepare(db, "SELECT job_id FROM job_aliases WHERE alias_name = ?", name));
        TRY_ASSIGN(bool has, st.step());
        if (has && st.columnInt(0) != id) return fail("job alias {} already exists", escapeControl(name));
        if (has) TRY(execute(db, "DELETE FROM job_aliases WHERE alias_name = ?", name));
      }
      TRY(checkUnitBaseFree(db, name, id));
      TRY(execute(db, "UPDATE jobs SET name = ?, updated_at = CURRENT_TIMESTAMP WHERE id = ?", name, id));
      TRY(execute(db, "INSERT OR IGNORE INTO job_aliases (alias_name, job_id) VALUES (?, ?)", current, id));
      TRY(tx.commit());
    }
  }
  return getJobById(state, id);
}

Result<void> deleteJob(StateDb& state, const std::string& name) {
  TRY_ASSIGN(const Database* conn, state.conn());
  const Database& db = *conn;
  TRY_ASSIGN(int64_t id, resolveJobId(db, name));
  if (id == 0) return fail(notFound(ErrJobNotFound));
  TRY_ASSIGN(auto tx, Transaction::begin(db));
  TRY(execute(db, "DELETE FROM job_aliases WHERE job_id = ?", id));
  TRY(execute(db, "DELETE FROM jobs WHERE id = ?", id));
  if (db.changes() == 0) return fail(notFound(ErrJobNotFound));
  return tx.commit();
}

Result<void> deleteAllJobs(StateDb& state) {
  TRY_ASSIGN(const Database* conn, state.conn());
  const Database& db = *conn;
  TRY_ASSIGN(auto tx, Transaction::begin(db));
  TRY(execute(db, "DELETE FROM job_aliases"));
  TRY(execute(db, "DELETE FROM jobs"));
  return tx.commit();
}

Result<ImportCounts> importJobs(StateDb& state, const std::vector<JobConfig>& jobs, ImportMode mode) {
  TRY_ASSIGN(const Database* conn, state.conn());
  const Database& db = *conn;
  TRY_ASSIGN(auto tx, Transaction::begin(db));
  if (mode == ImportMode::Replace) {
    std::set<std::string_view, std::less<>> imported;
    for (const auto& job : jobs) imported.insert(job.name);
    TRY(execute(db, "DELETE FROM job_aliases"));
    std::vector<int64_t> doomed;
    {
      TRY_ASSIGN(auto st, prepare(db, "SELECT id, name FROM jobs"));
      for (;;) {
        TRY_ASSIGN(bool has, st.step());
        if (!has) break;
        if (!imported.contains(st.columnView(1))) doomed.push_back(st.columnInt(0));
      }
    }
    for (int64_t id : doomed) TRY(execute(db, "DELETE FROM jobs WHERE id = ?", id));
  }
  ImportCounts counts;
  for (const auto& job : jobs) {
    auto stored = getJob(state, job.name);
    if (!stored && !stored.error().is(ErrJobNotFound)) return fail(std::move(stored).error());
    if (!stored) {
      TRY(insertJob(state, job));
      ++counts.imported;
    } else if (mode != ImportMode::KeepExisting) {
      TRY(updateJob(state, job));
      ++counts.imported;
    } else {
      ++counts.skipped;
    }
  }
  TRY(tx.commit());
  return counts;
}

}  // namespace aw
