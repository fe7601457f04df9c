#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "cli/sandbox.hpp"
#include "domain/job.hpp"
#include "domain/job_state.hpp"
#include "store/jobs.hpp"
#include "store/runs.hpp"
#include "support/words.hpp"
#include "support/builders.hpp"
#include "support/one_shot_db.hpp"

namespace awtest {

// What the run commands find on disk and in the store, made to order for
// black-box tests of `renew` and `issue` with the fake lego.

// Polls `done` every 20 ms until it holds or `limit` has passed; whether it held.
inline bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

inline const std::string kAcmeServer = "acme-v02.api.letsencrypt.org";
inline const std::string kEmail = "admin@example.org";

// The HTTP-01 job `name` for `domains` as the run tests store it: `httpJob` with webroot /srv/www and the e-mail
// kEmail.
inline aw::JobConfig httpRunJob(const std::string& name, std::vector<std::string> domains) {
  return httpJob(name, {.email = kEmail, .domains = std::move(domains), .webroot = "/srv/www"});
}

// The DNS-01 job `name` through `provider` for `domains` as the run tests store it: `dnsJob` with resolvers
// `resolvers` and the e-mail kEmail.
inline aw::JobConfig dnsRunJob(const std::string& name, aw::Provider provider, std::vector<std::string> domains,
                               aw::TextList resolvers = std::vector<std::string>{"ns1.example.net:53"}) {
  return dnsJob(
      name, {.email = kEmail, .provider = provider, .domains = std::move(domains), .resolvers = std::move(resolvers)});
}

// Credentials for both DNS providers in the environment of a run.
inline RunOptions dnsCredentials() {
  return RunOptions{
      .env = {
          {"GODADDY_API_KEY", "gk"}, {"GODADDY_API_SECRET", "gs"}, {"LWAPI_USERNAME", "lu"}, {"LWAPI_PASSWORD", "lp"}}};
}

// The lines of `text` without their run-log stamps ("2026/07/08 21:48:05 ");
// a line without one is kept with "NO STAMP: " in front, so that it shows.
inline std::vector<std::string> logLines(const std::string& text) {
  static const std::regex stamp(R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )");
  std::vector<std::string> out;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    std::string line = text.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
    pos = nl == std::string::npos ? text.size() : nl + 1;
    std::smatch m;
    if (std::regex_search(line, m, stamp)) out.push_back(m.suffix());
    else out.push_back("NO STAMP: " + line);
  }
  return out;
}

// Whether `line` (of `logLines`) is the line a run command prints of a job
// that ran well once the runs are over: "web: renewed; certificate ...".
inline bool isRunSummaryLine(const std::string& line) {
  static const std::regex summary(R"(^NO STAMP: .+: (issued|renewed|unchanged|deployed); certificate .+, key .+)");
  return std::regex_match(line, summary);
}

// The lines of the run log in `text` (standard output of a run command):
// `logLines` without the job lines printed after the log's last line.
inline std::vector<std::string> runLogLines(const std::string& text) {
  std::vector<std::string> lines = logLines(text);
  while (!lines.empty() && isRunSummaryLine(lines.back())) lines.pop_back();
  return lines;
}

// The job lines at the end of `text` (standard output of a run command), without their "NO STAMP: " mark.
inline std::vector<std::string> runSummaryLines(const std::string& text) {
  std::vector<std::string> lines = logLines(text), out;
  while (!lines.empty() && isRunSummaryLine(lines.back())) {
    out.insert(out.begin(), lines.back().substr(10));
    lines.pop_back();
  }
  return out;
}

// Whether `line` is the START line of a run log with a UTC local time.
inline bool isStartLine(const std::string& line) {
  static const std::regex start(R"(^START \d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}Z$)");
  return std::regex_match(line, start);
}

// A sandbox for run commands: no post hook (blank), an empty environment
// file, and helpers for jobs, lego's data directory and the state database.
class RunSandbox : public ::testing::Test {
protected:
  RunSandbox() {
    sb.global["post_hook"] = " ";
    sb.writeConfig();
    sb.write("acmewright.env", "", 0600);
  }

  // Stores `job` and returns its ID.
  int64_t addJob(const aw::JobConfig& job) {
    auto r = aw::insertJob(awtest::OneShotDb(sb.statePath()), job);
    EXPECT_TRUE(r) << r.error().text();
    auto got = aw::getJob(awtest::OneShotDb(sb.statePath()), job.name);
    EXPECT_TRUE(got) << job.name;
    return got ? got->id : 0;
  }

  // Writes `text` as the stored provider of job `name`, past the store's
  // checks, as an older program may have left an alias ("gd") or another case.
  void writeProviderText(const std::string& name, const std::string& text) {
    auto db = aw::openStateDb(sb.statePath());
    ASSERT_TRUE(db) << db.error().text();
    ASSERT_TRUE(aw::execute(*db, "UPDATE jobs SET provider = ? WHERE name = ?", text, name));
    ASSERT_EQ(db->changes(), 1);
  }

  // Registers an ACME account of `email` in lego's data directory.
  void addAccount(const std::string& email = kEmail) {
    sb.write("lego/accounts/" + kAcmeServer + "/" + email + "/account.json", "{}\n", 0600);
  }

  // Puts certificate `name` (.crt holding `crt`, and .key) into lego's data directory.
  void addCertificate(const std::string& name, const std::string& crt = "old crt\n") {
    sb.write("lego/certificates/" + name + ".crt", crt, 0600);
    sb.write("lego/certificates/" + name + ".key", "old key\n", 0600);
  }

  // Makes `name` renewable: the account of kEmail and the certificate exist.
  void makeRenewable(const std::string& name) {
    addAccount();
    addCertificate(name);
  }

  // Every recorded run, oldest first.
  std::vector<aw::JobState> runs() const {
    auto h = aw::readJobHistory(awtest::OneShotDb(sb.statePath()), "", 1000);
    EXPECT_TRUE(h) << h.error().text();
    if (!h || !*h) return {};
    std::vector<aw::JobState> out = **h;
    std::reverse(out.begin(), out.end());
    return out;
  }

  // The output of `query` run by the sqlite3 tool on the state database.
  std::string sql(const std::string& query) const {
    auto r = runProgram({"sqlite3", "-batch", "-noheader", sb.statePath(), query}, {"PATH=/usr/bin:/bin"});
    EXPECT_EQ(r.status, 0) << query << ": " << r.err;
    return r.out;
  }

  // The number of spooled events.
  int64_t eventCount() const { return std::stoll(sql("SELECT count(*) FROM events;")); }

  // The staging directories (".renew-*") left in lego's data directory.
  std::vector<std::string> stagingLeftovers() const {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(sb.path("lego"), ec))
      if (e.path().filename().string().starts_with(".renew-")) out.push_back(e.path().filename().string());
    return out;
  }

  Sandbox sb;
};

}  // namespace awtest
