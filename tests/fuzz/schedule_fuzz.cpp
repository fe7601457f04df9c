// A job's schedule: the first input line is its schedule, the second its
// OnCalendar= value, resolved into the calendar of its timer and that timer's text.
#include "domain/job.hpp"
#include "domain/schedule.hpp"
#include "systemd/unit_text.hpp"
#include "fuzz/fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > awfuzz::kMaxInput) return 0;
  std::vector<std::string> lines = awfuzz::linesOf(awfuzz::textOf(data, size));
  aw::JobConfig job;
  job.name = "web";
  job.schedule = awfuzz::lineAt(lines, 0);
  job.onCalendar = awfuzz::lineAt(lines, 1);
  (void)aw::isDailySchedule(job.schedule);
  (void)aw::jobSchedule(job);
  auto calendar = aw::resolveJobCalendar(job);
  if (calendar) (void)aw::buildTimerFile(*calendar, "acmewright-web.service");
  return 0;
}
