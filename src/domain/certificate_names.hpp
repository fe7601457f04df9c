#pragma once

#include <string>
#include <vector>

namespace aw {

// How the names of a job and those of its certificate differ: letter case,
// order, blanks around a name and repeats do not count.
struct NameDifference {
  std::vector<std::string> missing;  // the job's names the certificate lacks, in the job's order
  std::vector<std::string> extra;    // the certificate's names the job no longer has, in the certificate's order

  [[nodiscard]] bool empty() const { return missing.empty() && extra.empty(); }
};

// How the certificate names `certificate` differ from the job's domains `job`.
[[nodiscard]] NameDifference compareCertificateNames(const std::vector<std::string>& job,
                                                     const std::vector<std::string>& certificate);

// `diff` in words: "missing a.example.org, b.example.org; extra old.example.org"
// (either part left out when it has no name); empty when there is no difference.
[[nodiscard]] std::string nameDifferenceText(const NameDifference& diff);

}  // namespace aw
