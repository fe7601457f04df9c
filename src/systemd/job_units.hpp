#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace aw {

// Which units belong to which job in a unit directory. A generation numbers
// the units of jobs whose names give the same base (acmewright-web and
// acmewright-web-2), so a job's units are told by the job its service runs,
// never by its name alone.

// The unit files of one unit base in a unit directory.
struct JobUnitFiles {
  std::string base;         // "web" for acmewright-web.service
  std::string service;      // "acmewright-<base>.service"
  std::string timer;        // "acmewright-<base>.timer"
  std::string servicePath;  // the service file in the directory
  std::string timerPath;    // the timer file in the directory
};

// The unit files of the base `base` in `unitsDir`; they need not exist.
[[nodiscard]] JobUnitFiles jobUnitFilesAt(const std::string& unitsDir, std::string_view base);

// A job service found in a unit directory.
struct JobService {
  std::string jobRef;  // the job its ExecStart= line runs (`serviceJobRef`)
  JobUnitFiles files;  // its unit files, the timer being the one of the same base
};

// Every acmewright-*.service file in `unitsDir` that runs a job, in file
// name order; a directory or file that cannot be read holds none.
[[nodiscard]] std::vector<JobService> scanJobServices(const std::string& unitsDir);

// The units among `services` whose service runs the job named `jobName`, in file name order.
[[nodiscard]] std::vector<JobUnitFiles> unitsRunningJob(std::span<const JobService> services, std::string_view jobName);

// The units of the job named `jobName` in `unitsDir` (read once as
// `services`): those whose service runs it; when no service does (a job
// never generated), the units of its computed base (`jobUnitBase`), unless
// a service there runs another job, which leaves none. Files need not exist.
[[nodiscard]] std::vector<JobUnitFiles> findJobUnits(const std::string& unitsDir, std::span<const JobService> services,
                                                     std::string_view jobName);

// `findJobUnits` over the services of `unitsDir` read now.
[[nodiscard]] std::vector<JobUnitFiles> findJobUnits(const std::string& unitsDir, std::string_view jobName);

}  // namespace aw
