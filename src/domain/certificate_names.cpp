/*
 * Compares a job's domains with the names in its certificate and puts the difference into words.
 * Both lists are trimmed and lowercased first, so only real differences remain.
 * compareCertificateNames runs the same one-way search twice with the lists swapped.
 */
#include "domain/certificate_names.hpp"

#include <algorithm>
#include <set>

#include "base/strings.hpp"

namespace aw {

namespace {

// The names of `names` that `other` (already folded) lacks, each once, folded, in their order.
std::vector<std::string> namesNotIn(const std::vector<std::string>& names, const std::set<std::string>& other) {
  std::vector<std::string> out;
  for (const auto& n : names) {
    std::string folded = toLower(trimView(n));
    if (folded.empty() || other.contains(folded)) continue;
    // The search through out drops repeats and keeps the order of first appearance, which a set
    // would lose.
    if (std::find(out.begin(), out.end(), folded) == out.end()) out.push_back(std::move(folded));
  }
  return out;
}

std::set<std::string> foldedSet(const std::vector<std::string>& names) {
  std::set<std::string> out;
  for (const auto& n : names) out.insert(toLower(trimView(n)));
  return out;
}

std::string joined(const std::vector<std::string>& names) {
  std::string out;
  for (const auto& n : names) out += (out.empty() ? "" : ", ") + escapeControl(n);
  return out;
}

}  // namespace

NameDifference compareCertificateNames(const std::vector<std::string>& job,
                                       const std::vector<std::string>& certificate) {
  // Job names "A.example.org", "b.example.org" against certificate names "a.example.org",
  // "old.example.org" give missing b.example.org and extra old.example.org.
  return NameDifference{namesNotIn(job, foldedSet(certificate)), namesNotIn(certificate, foldedSet(job))};
}

std::string nameDifferenceText(const NameDifference& diff) {
  std::string out;
  if (!diff.missing.empty()) out = "missing " + joined(diff.missing);
  // The "; " appears only when a missing part stands before it.
  if (!diff.extra.empty()) out += (out.empty() ? "extra " : "; extra ") + joined(diff.extra);
  return out;
}

}  // namespace aw
