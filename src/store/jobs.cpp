#include "store/jobs.hpp"

#include <map>
#include <set>
#include <unordered_map>

#include "base/strings.hpp"
#include "domain/json_fields.hpp"
#include "domain/unit_base.hpp"
#include "store/errors.hpp"
#include "store/state_db.hpp"

namespace aw {

namespace {

// Fills one field of `job` from column `col` of `row`.
using ReadJobColumn = Result<void> (*)(const Scanner& row, int col, JobConfig& job);

template <auto Field>
Result<void> readInt(const Scanner& row, int col, JobConfig& job) {
  job.*Field = row.i64(col);
  return {};
}

template <auto Field>
Result<void> readText(const Scanner& row, int col, JobConfig& job) {
  (job.*Field).assign(row.view(col));
  return {};
}

template <auto Field>
Result<void> readList(const Scanner& row, int col, JobConfig& job) {
  TRY_ASSIGN(job.*Field, decodeTextList(row.view(col)));
  return {};
}

// The closed sets read from their words: a word the program never writes (a
// row edited by hand) fails with the job's name, read before them.
Result<void> readProvider(const Scanner& row, int col, JobConfig& job) {
  auto p = parseProvider(row.view(col));
  if (!p) return failWrap(std::move(p).error(), "job {}", job.name);
  job.provider = *p;
  return {};
}

template <auto Field, auto Parse>
Result<void> readOptionalWord(const Scanner& row, int col, JobConfig& job) {
  std::string_view word = row.view(col);
  (job.*Field).reset();
  if (trimView(word).empty()) return {};
  auto value = Parse(word);
  if (!value) return failWrap(std::move(value).error(), "job {}", job.name);
  job.*Field = *value;
  return {};
}

Result<void> readReuseKey(const Scanner& row, int col, JobConfig& job) {
  job.reuseKey = row.i64(col) == 1;
  return {};
}

Result<void> readEnabled(const Scanner& row, int col, JobConfig& job) {
  job.enabled = row.i64(col) == 1;
  return {};
}

// Whether the job listings (`forEachListedJob`) read a column too.
enum class Listed { No, Yes };

// One column of `jobs` as the job queries select and read it.
struct JobColumn {
  std::string_view name;
  ReadJobColumn read;  // nullptr: selected, but no field of the record holds it
  Listed listed;
};

// Every job query selects its columns from this one list, in its order, and
// reads them back through it: a column is added here and nowhere else.
constexpr JobColumn kJobColumns[] = {
    {"id", readInt<&JobConfig::id>, Listed::Yes},
    {"name", readText<&JobConfig::name>, Listed::Yes},
    {"email", readText<&JobConfig::email>, Listed::No},
    {"provider", readProvider, Listed::Yes},
    {"domains_json", readList<&JobConfig::domains>, Listed::Yes},
    {"dns_resolvers_json", readList<&JobConfig::dnsResolvers>, Listed::No},
    {"http_webroot", readText<&JobConfig::httpWebroot>, Listed::No},
    {"days", readInt<&JobConfig::days>, Listed::No},
    {"keep_going", nullptr, Listed::No},  // no field holds it any more; still selected as it always was
    {"extra_args_json", readList<&JobConfig::extraArgs>, Listed::No},
    {"enabled", readEnabled, Listed::Yes},
    {"schedule", readText<&JobConfig::schedule>, Listed::Yes},
    {"on_calendar", readText<&JobConfig::onCalendar>, Listed::Yes},
    {"post_hook_on", readOptionalWord<&JobConfig::postHookOn, parsePostHookOn>, Listed::No},
    {"renew_window", readOptionalWord<&JobConfig::renewWindow, parseRenewWindow>, Listed::No},
    {"verify_json", readList<&JobConfig::verify>, Listed::No},
    // The CA and lego's certificate options.
    {"server", readText<&JobConfig::server>, Listed::No},
    {"eab_kid", readText<&JobConfig::eabKid>, Listed::No},
    {"key_type", readOptionalWord<&JobConfig::keyType, parseKeyType>, Listed::No},
    {"profile", readText<&JobConfig::profile>, Listed::No},
    {"preferred_chain", readText<&JobConfig::preferredChain>, Listed::No},
    {"reuse_key", readReuseKey, Listed::No},
    {"command_args_json", readList<&JobConfig::commandArgs>, Listed::No},
    // lego's own listeners (challenges without a web server)
    {"http_listen", readText<&JobConfig::httpListen>, Listed::No},
    {"tls_listen", readText<&JobConfig::tlsListen>, Listed::No},
    {"pre_hook", readText<&JobConfig::preHook>, Listed::No},
    {"post_hook", readText<&JobConfig::postHook>, Listed::No},
    {"unit_read_write_paths_json", readList<&JobConfig::unitReadWritePaths>, Listed::No},
    // The installed copies of the certificate.
    {"installs_json", readList<&JobConfig::installs>, Listed::No},
    {"install_owner", readText<&JobConfig::installOwner>, Listed::No},
    {"install_mode", readText<&JobConfig::installMode>, Listed::No},
};

// The columns a job query selects: all of them for a whole job, or only those the listings show.
enum class JobColumns { Whole, Listing };

bool selects(JobColumns which, const JobColumn& column) {
  return which == JobColumns::Whole || column.listed == Listed::Yes;
}

std::string joinJobColumns(JobColumns which) {
  std::string out;
  for (const JobColumn& column : kJobColumns)
    if (selects(which, column)) out += fmt::format("{}{}", out.empty() ? "" : ", ", column.name);
  return out;
}

// The SELECT list of `which`, joined once.
const std::string& jobColumnList(JobColumns which) {
  static const std::string whole = joinJobColumns(JobColumns::Whole);
  static const std::string listing = joinJobColumns(JobColumns::Listing);
  return which == JobColumns::Whole ? whole : listing;
}

// Fills the fields of `job` that `which` selects from the current row of `row`.
Result<void> readJobColumns(const Scanner& row, JobColumns which, JobConfig& job) {
  int col = 0;
  for (const JobColumn& column : kJobColumns) {
    if (!selects(which, column)) continue;
    if (column.read) TRY(column.read(row, col, job));
    ++col;
  }
  return {};
}

// Every job by name, read in the table's own order and sorted (the same
// byte order as the name index): walking the name index would fetch each row
// from its own place in the table, which at 100,000 jobs no longer fits the
// page cache and reads each table page many times over.
constexpr std::string_view kByNameSorted = "NOT INDEXED ORDER BY name";

std::string selectJobs(std::string_view tail) {
  return fmt::format("SELECT {} FROM jobs {}", jobColumnList(JobColumns::Whole), tail);
}

// A single-row lookup of a job; no row becomes not found.
Result<JobConfig> lookupJob(Statement& st) { return queryOne(st, scanJob, ErrJobNotFound); }

// Writes exactly 0 or 1, because the readers take a job as enabled only when the column equals 1.
int64_t enabledColumn(const JobConfig& job) { return job.isEnabled() ? 1 : 0; }

// The unit base of every stored job, read in one pass, so that an import of
// many jobs checks each against the table without reading it again.
class UnitBases {
public:
  // The unit bases of the jobs stored in `db`.
  static Result<UnitBases> read(const Database& db) {
    UnitBases bases;
    TRY_ASSIGN(auto st, prepare(db, "SELECT id, name FROM jobs"));
    for (;;) {
      TRY_ASSIGN(bool has, st.step());
      if (!has) return bases;
      bases.add(st.columnView(1), st.columnInt(0));
    }
  }

  // Fails when a job named `name` would have the unit base of a stored job
  // other than job `self` (0 for none): every command that finds a job's
  // units by its name would find the other's too.
  Result<void> checkFree(std::string_view name, int64_t self) const {
    std::string base = jobUnitBase(name);
    auto it = m_jobs.find(base);
    if (it == m_jobs.end()) return {};
    // The first other job by name, as a listing shows them.
    for (const auto& [other, id] : it->second)
      if (id != self)
        return fail("job {} would share the units acmewright-{} of job {}", escapeControl(name), base,
                    escapeControl(other));
    return {};
  }

  // Records job `id` named `name`.
  void add(std::string_view name, int64_t id) { m_jobs[jobUnitBase(name)].emplace(std::string(name), id); }

private:
  std::unordered_map<std::string, std::map<std::string, int64_t>> m_jobs;
};

// Writes the CA and certificate options of `job` into its row: the one of
// `id`, or (0) the one stored under its name.
Result<void> writeCaOptions(const Database& db, const JobConfig& job, int64_t id) {
  return execute(db,
                 "UPDATE jobs SET server = ?, eab_kid = ?, key_type = ?, profile = ?, preferred_chain = ?, "
                 "reuse_key = ?, command_args_json = ? WHERE (? <> 0 AND id = ?) OR (? = 0 AND name = ?)",
                 job.server, job.eabKid, job.keyType ? std::string(keyTypeName(*job.keyType)) : std::string(),
                 job.profile, job.preferredChain, int64_t{job.reuseKey ? 1 : 0}, encodeTextList(job.commandArgs), id,
                 id, id, job.name);
}

Result<void> checkUnitBaseFree(const Database& db, std::string_view name, int64_t self) {
  TRY_ASSIGN(UnitBases bases, UnitBases::read(db));
  return bases.checkFree(name, self);
}

}  // namespace

namespace {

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
  TRY(readJobColumns(row, JobColumns::Whole, job));
  return job;
}

// The three texts have the same type, so a swapped order at a caller would still compile. The
// verify list is not among them; insertJob and updateJob encode it themselves.
Result<std::tuple<std::string, std::string, std::string>> marshalJobLists(const JobConfig& job) {
  return std::tuple{encodeTextList(job.domains), encodeTextList(job.dnsResolvers), encodeTextList(job.extraArgs)};
}

// Only rows with job_id 0 are touched. If "web" gets ID 7, its runs recorded under 0 move to 7,
// while runs of that name that already carry another ID stay with it.
Result<void> adoptRowsRecordedUnder(const Database& db, int64_t id, const std::string& name) {
  TRY(execute(db, "UPDATE job_runs SET job_id = ? WHERE job_id = 0 AND job_name = ?", id, name));
  return execute(db, "UPDATE events SET job_id = ? WHERE job_id = 0 AND job_name = ?", id, name);
}

Result<int64_t> resolveJobId(const Database& db, const std::string& name) {
  std::string trimmed = trim(name);
  // A blank name gives 0, the same answer as an unknown one, so callers need only the one test.
  if (trimmed.empty()) return 0;
  {
    TRY_ASSIGN(auto st, prepare(db, "SELECT id FROM jobs WHERE name = ?", trimmed));
    TRY_ASSIGN(bool has, st.step());
    if (has) return st.columnInt(0);
  }
  // Reached only when no job has this as its current name, so a name wins over an alias, as it
  // does in getJob.
  TRY_ASSIGN(auto st, prepare(db, "SELECT job_id FROM job_aliases WHERE alias_name = ?", trimmed));
  TRY_ASSIGN(bool has, st.step());
  return has ? st.columnInt(0) : 0;
}

Result<std::vector<JobConfig>> listJobs(StateDb& state) {
  TRY_ASSIGN(const Database* conn, state.conn());
  const Database& db = *conn;
  TRY_ASSIGN(auto st, prepare(db, selectJobs(kByNameSorted)));
  return queryRows(st, scanJob);
}

Result<void> forEachListedJob(StateDb& state, const std::function<Result<void>(const JobConfig&)>& each) {
  TRY_ASSIGN(const Database* conn, state.conn());
  TRY_ASSIGN(auto st,
             prepare(*conn, fmt::format("SELECT {} FROM jobs {}", jobColumnList(JobColumns::Listing), kByNameSorted)));
  // One record, refilled for each row: a listing holds no more than one job at a time.
  JobConfig job;
  for (;;) {
    TRY_ASSIGN(bool has, st.step());
    if (!has) return {};
    TRY(readJobColumns(Scanner(st, true), JobColumns::Listing, job));
    TRY(each(job));
  }
}

Result<JobConfig> getJob(StateDb& state, const std::string& name) {
  TRY_ASSIGN(const Database* conn, state.conn());
  const Database& db = *conn;
  // Takes the job with this name, else the one with this alias, else 0 for no job. The name is
  // passed twice because each subquery has its own placeholder.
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

namespace {

// Writes the listener columns of the stored job `name` (written apart from the
// other columns, which the statements below list).
Result<void> writeJobListeners(const Database& db, const JobConfig& job) {
  return execute(db, "UPDATE jobs SET http_listen = ?, tls_listen = ? WHERE name = ?", job.httpListen, job.tlsListen,
                 job.name);
}

// Writes the installed-copy columns of the stored job `name`.
Result<void> writeJobInstalls(const Database& db, const JobConfig& job) {
  return execute(db, "UPDATE jobs SET installs_json = ?, install_owner = ?, install_mode = ? WHERE name = ?",
                 encodeTextList(job.installs), job.installOwner, job.installMode, job.name);
}

// Stores the new `job` on `db`, refused when its name or unit base is
// taken; `bases` holds the stored jobs' unit bases and gets the new one.
Result<void> insertJobRow(const Database& db, const JobConfig& job, UnitBases& bases) {
  TRY_ASSIGN(int64_t existing, resolveJobId(db, job.name));
  if (existing != 0) return fail("job name {} already exists", escapeControl(job.name));
  TRY_ASSIGN(auto lists, marshalJobLists(job));
  auto& [domains, resolvers, extra] = lists;
  auto [provider, postHookOn, renewWindow] = jobWords(job);
  TRY_ASSIGN(auto tx, Transaction::begin(db));
  TRY(bases.checkFree(job.name, 0));
  TRY(execute(db,
              "INSERT INTO jobs (name, email, provider, domains_json, dns_resolvers_json, http_webroot, days, "
              "keep_going, extra_args_json, enabled, schedule, on_calendar, post_hook_on, renew_window, verify_json, "
              "pre_hook, post_hook, unit_read_write_paths_json) "
              "VALUES (?, ?, ?, ?, ?, ?, ?, 0, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
              job.name, job.email, provider, domains, resolvers, job.httpWebroot, job.days, extra, enabledColumn(job),
              job.schedule, job.onCalendar, postHookOn, renewWindow, encodeTextList(job.verify), job.preHook,
              job.postHook, encodeTextList(job.unitReadWritePaths)));
  int64_t id = db.lastInsertRowId();
  TRY(writeCaOptions(db, job, id));
  TRY(writeJobListeners(db, job));
  TRY(writeJobInstalls(db, job));
  TRY(adoptRowsRecordedUnder(db, id, job.name));
  TRY(tx.commit());
  bases.add(job.name, id);
  return {};
}

}  // namespace

Result<void> insertJob(StateDb& state, const JobConfig& job) {
  TRY_ASSIGN(const Database* conn, state.conn());
  TRY_ASSIGN(UnitBases bases, UnitBases::read(*conn));
  return insertJobRow(*conn, job, bases);
}

Result<void> updateJob(StateDb& state, const JobConfig& job) {
  TRY_ASSIGN(const Database* conn, state.conn());
  const Database& db = *conn;
  TRY_ASSIGN(auto lists, marshalJobLists(job));
  auto& [domains, resolvers, extra] = lists;
  auto [provider, postHookOn, renewWindow] = jobWords(job);
  TRY_ASSIGN(auto tx, Transaction::begin(db));
  TRY(execute(db,
              "UPDATE jobs SET email = ?, provider = ?, domains_json = ?, dns_resolvers_json = ?, "
              "http_webroot = ?, days = ?, keep_going = 0, extra_args_json = ?, enabled = ?, schedule = ?, "
              "on_calendar = ?, post_hook_on = ?, renew_window = ?, verify_json = ?, "
              "pre_hook = ?, post_hook = ?, unit_read_write_paths_json = ?, updated_at = CURRENT_TIMESTAMP "
              "WHERE name = ?",
              job.email, provider, domains, resolvers, job.httpWebroot, job.days, extra, enabledColumn(job),
              job.schedule, job.onCalendar, postHookOn, renewWindow, encodeTextList(job.verify), job.preHook,
              job.postHook, encodeTextList(job.unitReadWritePaths), job.name));
  if (db.changes() == 0) return fail(notFound(ErrJobNotFound));
  TRY(writeCaOptions(db, job, 0));
  TRY(writeJobListeners(db, job));
  TRY(writeJobInstalls(db, job));
  return tx.commit();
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
      // The job's EAB HMAC key is named by the job, and goes with it.
      TRY(execute(db, "UPDATE OR REPLACE secrets SET name = ? WHERE provider = 'eab' AND name = ?", name, current));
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
  // The job's EAB HMAC key is named by the job, and goes with it: a later job
  // of the same name must not register with it.
  TRY(execute(db, "DELETE FROM secrets WHERE provider = 'eab' AND name = (SELECT name FROM jobs WHERE id = ?)", id));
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
  TRY_ASSIGN(UnitBases bases, UnitBases::read(db));
  for (const auto& job : jobs) {
    auto stored = getJob(state, job.name);
    if (!stored && !stored.error().is(ErrJobNotFound)) return fail(std::move(stored).error());
    if (!stored) {
      TRY(insertJobRow(db, job, bases));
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
