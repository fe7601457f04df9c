#pragma once

#include <ostream>
#include <vector>

#include "domain/job_state.hpp"

namespace aw {

// Prints the run table of `runs` to `out`, in the order given.
void printJobHistory(std::ostream& out, const std::vector<JobState>& runs);

}  // namespace aw
