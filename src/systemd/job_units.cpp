#include "systemd/job_units.hpp"

#include <algorithm>
#include <filesystem>

#include "base/files.hpp"
#include "base/strings.hpp"
#include "domain/unit_base.hpp"
#include "systemd/unit_text.hpp"

namespace aw {

namespace {

constexpr std::string_view kUnitPrefix = "acmewright-";
constexpr std::string_view kServiceSuffix = ".service";
// Generated services are about 1 KiB; anything far larger is no service of ours.
constexpr size_t kMaxServiceBytes = 64 * 1024;

}  // namespace

JobUnitFiles jobUnitFilesAt(const std::string& unitsDir, std::string_view base) {
  JobUnitFiles f{std::string(base), serviceUnitName(base), timerUnitName(base), "", ""};
  f.servicePath = joinPath(unitsDir, f.service);
  f.timerPath = joinPath(unitsDir, f.timer);
  return f;
}

std::vector<JobService> scanJobServices(const std::string& unitsDir) {
  std::vector<JobService> out;
  if (trimView(unitsDir).empty()) return out;
  std::error_code ec;
  std::filesystem::directory_iterator it(unitsDir, ec);
  for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (!name.starts_with(kUnitPrefix) || !name.ends_with(kServiceSuffix)) continue;
    std::string_view base =
        std::string_view(name).substr(kUnitPrefix.size(), name.size() - kUnitPrefix.size() - kServiceSuffix.size());
    if (base.empty() || base == kEventsFlushUnitBase) continue;
    auto text = readRegularFile(joinPath(unitsDir, name), kMaxServiceBytes);
    if (!text) continue;
    auto ref = serviceJobRef(*text);
    if (!ref) continue;
    // The reference is looked up trimmed when the service runs.
    out.push_back({trim(*ref), jobUnitFilesAt(unitsDir, base)});
  }
  std::sort(out.begin(), out.end(),
            [](const JobService& a, const JobService& b) { return a.files.service < b.files.service; });
  return out;
}

std::vector<JobUnitFiles> unitsRunningJob(std::span<const JobService> services, std::string_view jobName) {
  std::vector<JobUnitFiles> out;
  for (const auto& s : services)
    if (s.jobRef == jobName) out.push_back(s.files);
  return out;
}

std::vector<JobUnitFiles> findJobUnits(const std::string& unitsDir, std::span<const JobService> services,
                                       std::string_view jobName) {
  auto own = unitsRunningJob(services, jobName);
  if (!own.empty()) return own;
  JobUnitFiles computed = jobUnitFilesAt(unitsDir, jobUnitBase(jobName));
  bool taken =
      std::any_of(services.begin(), services.end(), [&](const JobService& s) { return s.files.base == computed.base; });
  if (taken) return {};
  return {computed};
}

std::vector<JobUnitFiles> findJobUnits(const std::string& unitsDir, std::string_view jobName) {
  auto services = scanJobServices(unitsDir);
  return findJobUnits(unitsDir, services, jobName);
}

}  // namespace aw
