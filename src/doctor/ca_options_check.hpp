#pragma once

#include <span>
#include <string>
#include <vector>

#include "config/config.hpp"
#include "doctor/lego_check.hpp"
#include "domain/job.hpp"
#include "store/state_db.hpp"

namespace aw {

// What doctor warns about the CA and certificate options of the enabled
// `jobs` under `cfg`, with the configured lego as `lego` found it, one line
// each: a --server kept in the extra arguments (the job's field says it
// plainly), a server given twice; for an EAB job whose account is not
// registered yet, its HMAC key missing from the store `db` (read without the
// key) and a lego that takes the key only on its command line; and each
// certificate option the lego lacks. lego is asked for its certificate
// options only when a job uses one.
[[nodiscard]] std::vector<std::string> caOptionProblems(const AppConfig& cfg, std::span<const JobConfig> jobs,
                                                        const LegoCheck& lego, StateDb& db);

}  // namespace aw
