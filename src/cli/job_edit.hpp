#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cmdline/command.hpp"
#include "domain/job.hpp"

namespace aw {

// The values of the job edit flags shared by `jobs add` and `jobs update`.
struct JobEditOptions {
  std::string provider;
  std::string email;
  std::string httpWebroot;
  std::string schedule;
  std::string onCalendar;
  int64_t days = 0;
  std::string renewWindow;
  std::string postHookOn;
  bool enabled = false;
  std::vector<std::string> domains;
  std::vector<std::string> dnsResolvers;
  std::vector<std::string> extraArgs;
  std::vector<std::string> verify;
  bool clearDnsResolvers = false;
  bool clearExtraArgs = false;
  bool clearHttpWebroot = false;
  bool clearVerify = false;
  // The CA and lego's certificate options.
  std::string server;
  std::string eabKid;
  std::string keyType;
  std::string profile;
  std::string preferredChain;
  bool reuseKey = false;
  std::vector<std::string> commandArgs;
  bool clearServer = false;
  bool clearCommandArgs = false;
  // lego's own challenge listeners
  std::string httpListen;
  std::string tlsListen;
  bool clearHttpListen = false;
  bool clearTlsListen = false;
  // The job's own hooks.
  std::string preHook;
  std::string postHook;
  bool clearPostHook = false;
  std::vector<std::string> unitReadWritePaths;
  bool clearUnitReadWritePaths = false;
  // The installed copies of the certificate.
  std::vector<std::string> installs;
  std::string installOwner;
  std::string installMode;
  bool clearInstalls = false;
};

// Registers the job edit flags on `cmd`, bound to `o`, with `--enabled` defaulting to `enabledDefault`.
void addJobEditFlags(Command& cmd, JobEditOptions& o, bool enabledDefault);

// Copies onto `job` the values in `o` of the flags given to `cmd` on the
// command line; the clear flags then win over values given with them.
void applyJobEditFlags(const Command& cmd, JobDraft& job, const JobEditOptions& o);

}  // namespace aw
