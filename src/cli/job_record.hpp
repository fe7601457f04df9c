#pragma once

#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>

#include "domain/job.hpp"
#include "domain/job_state.hpp"

namespace aw {

// One line of the record `jobs show` prints: the key `jobToJson` gives the
// field, and the field's text (`-` for an empty or absent value).
struct JobRecordField {
  std::string_view key;
  std::string (*text)(const JobConfig& job);
};

// Every field of a job in the order `jobs show` prints them; each field of
// `jobToJson` has exactly one line here, so a new field is one line more.
[[nodiscard]] std::span<const JobRecordField> jobRecordFields();

// Prints `job` to `out` as `jobs show` does: one "key: value" line per field
// of `jobRecordFields`, aligned, then the latest run `last` (or "never").
void printJobRecord(std::ostream& out, const JobConfig& job, const std::optional<JobState>& last);

// The line `jobs add` prints for the stored `job`: "added job NAME (id N):
// provider P, domains D, schedule S".
[[nodiscard]] std::string jobAddedLine(const JobConfig& job);

// The line `jobs update` prints for `before` stored as `after`: "updated job
// NAME (id N): " and each field of `jobRecordFields` whose text changed with
// its new text, or "nothing changed".
[[nodiscard]] std::string jobUpdatedLine(const JobConfig& before, const JobConfig& after);

}  // namespace aw
