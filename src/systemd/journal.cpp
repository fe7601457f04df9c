#include "systemd/journal.hpp"

#include "base/strings.hpp"
#include "sys/process.hpp"
#include "systemd/job_units.hpp"
#include "systemd/unit_text.hpp"

namespace aw {

namespace {

constexpr int64_t kDefaultLines = 200;
int64_t lineCount(int64_t count) { return count <= 0 ? kDefaultLines : count; }

}  // namespace

Result<std::vector<std::string>> journalUnits(const std::string& unitsDir, const std::string& job) {
  std::string name = trim(job);
  if (name.empty()) return std::vector<std::string>{"acmewright-*.service"};
  std::vector<std::string> units;
  for (const auto& f : findJobUnits(unitsDir, name)) units.push_back(f.service);
  // journalctl without a unit would show the whole journal; another job's would mislead.
  if (units.empty())
    return fail("read journal: job {} has no units: {} runs another job", escapeControl(name),
                serviceUnitName(jobUnitBase(name)));
  return units;
}

std::vector<std::string> journalArgs(int64_t count, const std::vector<std::string>& units, const std::string& since,
                                     const std::string& until) {
  std::vector<std::string> args{"--no-pager", "--output", "short-iso", "--lines", std::to_string(lineCount(count))};
  for (const auto& unit : units) args.insert(args.end(), {"--unit", unit});
  if (!trimView(since).empty()) args.insert(args.end(), {"--since", since});
  if (!trimView(until).empty()) args.insert(args.end(), {"--until", until});
  return args;
}

Result<std::string> readJournalLogs(int64_t count, const std::vector<std::string>& units, const std::string& since,
                                    const std::string& until) {
  auto program = lookPath("journalctl");
  if (!program) return fail("read journal: journalctl not found in PATH");
  ProcessSpec spec;
  spec.argv.push_back(*program);
  auto args = journalArgs(count, units, since, until);
  spec.argv.insert(spec.argv.end(), args.begin(), args.end());
  // One buffer for both streams, in the order the pieces arrive.
  std::string output;
  auto collect = [&output](std::string_view chunk) { output.append(chunk); };
  auto status = runProcessStreaming(spec, collect, collect);
  Error err("");
  if (!status) err = std::move(status).error();
  else if (!status->success()) err = Error(status->text());
  else return output;
  std::string shown = trim(output);
  if (shown.empty()) return failWrap(std::move(err), "read journal");
  return fail("read journal: {}: {}", err.text(), shown);
}

}  // namespace aw
