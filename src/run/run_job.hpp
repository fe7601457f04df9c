#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "run/runner.hpp"
#include "domain/job.hpp"
#include "domain/provider.hpp"
#include "run/renew_now.hpp"

namespace aw {

// A failure that does not fail a run: recording its outcome ("state_write")
// or spooling its event ("event_spool").
struct NonFatalError {
  std::string op;
  Error err;
};

// Carries out `job` with `action`: checks and completes
// its settings, reserves a run row, runs lego with retries and the post hook,
// finishes the row and spools the run event. Failures of the job's own
// fields record nothing, and neither does an ended context of `r` before the
// reservation; a check of the host that fails before lego (missing provider
// credentials, an account in a layout lego cannot read) is recorded as a
// failed run with its event.
// `family` is what lego_bin is (`learnLegoFamily`). A renewal that
// `renewNowReason` says is due now whatever the threshold says (`flags`) is
// made as lego's family obtains a certificate where one exists.
[[nodiscard]] Result<void> runJob(Runner& r, LegoAction action, const JobConfig& job, LegoFamily family,
                                  const RunFlags& flags = {});

// The account address of `job` under `settings`: its own, else
// default_email, else $ACMEWRIGHT_EMAIL, else $EMAIL; "job <name>: missing
// email" when there is none, and the address rule's failure when it is no address.
[[nodiscard]] Result<std::string> jobAccountEmail(const RunSettings& settings, const JobConfig& job);

// The action lego really runs: a renewal stays one only when the account of
// `email` with the ACME server of accounts directory `serverDir` and the
// certificate `certName` both exist under `legoPath`; otherwise the job is
// issued anew. `LegoAction::Run` is returned unchanged. Fails when the
// accounts directory cannot be read.
[[nodiscard]] Result<LegoAction> effectiveJobAction(LegoAction action, const std::string& legoPath,
                                                    const std::string& serverDir, const std::string& email,
                                                    const std::string& certName);

// Runs every enabled one of the stored `jobs` in order with `action`, asking
// lego_bin's family once before the first. A failed job does not stop the
// others: the result is "job <first> failed: ..." followed, when others
// failed too, by "; <n> more jobs failed: <names>". An ended context of `r`
// stops the walk before the next job.
[[nodiscard]] Result<void> runAll(Runner& r, const std::vector<JobConfig>& jobs, LegoAction action,
                                  const RunFlags& flags = {});

// Runs the stored `job` with `action` after asking lego_bin's family; "job
// <name> is disabled" when it is not enabled.
[[nodiscard]] Result<void> runOne(Runner& r, const JobConfig& job, LegoAction action, const RunFlags& flags = {});

}  // namespace aw
