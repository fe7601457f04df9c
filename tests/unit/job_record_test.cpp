// The record `jobs show` prints: every field of a job, each once.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "cli/job_record.hpp"
#include "domain/job.hpp"

namespace {

// A job with every field set, so that `jobToJson` has every key.
aw::JobConfig fullJob() {
  aw::JobConfig j;
  j.id = 3;
  j.name = "web";
  j.email = "ops@example.org";
  j.provider = aw::Provider::Http;
  j.domains = std::vector<std::string>{"web.example.org"};
  j.dnsResolvers = std::vector<std::string>{"192.0.2.1:53"};
  j.httpWebroot = "/var/www/web";
  j.days = 20;
  j.extraArgs = std::vector<std::string>{"--key-type=ec384"};
  j.enabled = true;
  j.schedule = "03:15";
  j.onCalendar = "daily";
  j.postHookOn = aw::PostHookOn::Changed;
  j.renewWindow = aw::RenewWindow::Lifetime;
  j.verify = std::vector<std::string>{"127.0.0.1:443"};
  return j;
}

// A field added to the job (and so to its JSON) without a line in the record
// would be missing from `jobs show`, and from the line `jobs update` prints.
TEST(JobRecord, HasOneLineForEveryFieldOfTheJob) {
  std::set<std::string> keys;
  const aw::ojson json = aw::jobToJson(fullJob());
  for (const auto& item : json.items()) keys.insert(item.key());
  std::multiset<std::string> lines;
  for (const auto& f : aw::jobRecordFields()) lines.insert(std::string(f.key));
  EXPECT_EQ(std::set<std::string>(lines.begin(), lines.end()), keys);
  EXPECT_EQ(lines.size(), keys.size()) << "a field has two lines";
}

TEST(JobRecord, UpdateLineNamesTheChangedFieldsOnly) {
  aw::JobConfig before = fullJob();
  aw::JobConfig after = before;
  EXPECT_EQ(aw::jobUpdatedLine(before, after), "updated job web (id 3): nothing changed");
  after.days = 0;
  after.verify.reset();
  after.email = "new@example.org";
  EXPECT_EQ(aw::jobUpdatedLine(before, after),
            "updated job web (id 3): email new@example.org, days - (renew_days), verify -");
  EXPECT_EQ(aw::jobAddedLine(before), "added job web (id 3): provider http, domains web.example.org, schedule daily");
}

}  // namespace
