// The job rules: a job object decoded and normalised as it is stored, with the
// checks a run repeats, and each line of the input taken as one of the
// words a job holds (a domain, an address, a resolver, a provider).
#include "base/json.hpp"
#include "domain/job.hpp"
#include "domain/job_rules.hpp"
#include "fuzz/fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > awfuzz::kMaxInput) return 0;
  std::string_view text = awfuzz::textOf(data, size);
  aw::json v = aw::json::parse(text, nullptr, false);
  if (!v.is_discarded()) {
    auto draft = aw::jobFromJson(v, "jobs[0]");
    if (draft) {
      (void)aw::validateJobConfig(*draft);
      (void)aw::checkExtraArgs(*draft);
      auto job = aw::normalizeJobForStore(*draft);
      if (job) {
        (void)aw::validateJobConfig(*job);
        (void)aw::checkExtraArgs(*job);
        (void)aw::checkHttpWebroot(*job);
        (void)aw::indentJson(aw::jobToJson(*job));
        (void)aw::normalizeJobForStore(aw::draftOf(*job));
      }
    }
  }
  std::vector<std::string> lines = awfuzz::linesOf(text);
  (void)aw::normalizeDomains(lines);
  for (const auto& line : lines) {
    (void)aw::isDomainName(line);
    (void)aw::isWildcardDomain(line);
    (void)aw::validateEmail(line);
    (void)aw::normalizeResolver(line);
    (void)aw::normalizeProvider(line);
  }
  return 0;
}
