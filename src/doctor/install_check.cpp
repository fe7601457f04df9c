/*
 * Compares the certificate copies a job installs with what lego's current files would produce, and
 * reports the differences as text. checkInstalledCopies reads lego's PEM once per job and hands
 * the same result, success or failure, to copyProblem for every copy. A copy with an empty problem
 * string is as the job wants it. installedCopiesLine joins the results into a fragment that starts
 * with a comma, so it can continue a longer line.
 */
#include "doctor/install_check.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "base/files.hpp"
#include "base/strings.hpp"
#include "domain/install_copies.hpp"
#include "run/install_copies.hpp"

namespace aw {

namespace {

constexpr size_t kMaxCopyBytes = 1 << 20;

std::string copyProblem(const JobConfig& job, const InstallCopy& copy, const Result<LegoCertificatePem>& pem) {
  struct stat st {};
  if (::stat(copy.path.c_str(), &st) != 0) return "missing";
  if (!S_ISREG(st.st_mode)) return "not a regular file";
  std::vector<std::string> problems;
  // Without lego's PEM there is nothing to compare the content with, but mode and owner are still
  // checked below.
  if (!pem) {
    problems.push_back("lego's files unreadable");
  } else if (auto text = readRegularFile(copy.path, kMaxCopyBytes); !text) {
    problems.push_back("unreadable");
  } else if (*text != installContent(copy.kind, *pem)) {
    problems.push_back("not the certificate lego holds");
  }
  const mode_t want = installModeFor(job, copy.kind);
  // The mask 07777 keeps the setuid, setgid and sticky bits, so 04640 differs from a wanted 0640.
  if ((st.st_mode & 07777) != want)
    problems.push_back(fmt::format("mode {:04o}, want {:04o}", st.st_mode & 07777, want));
  // A job without an install owner expects its copies to belong to the effective user and group of
  // this process.
  InstallOwner owner{::geteuid(), ::getegid()};
  if (!trimView(job.installOwner).empty()) {
    auto resolved = resolveInstallOwner(job.installOwner);
    if (!resolved) return "owner " + resolved.error().text();
    owner = *resolved;
  }
  if (st.st_uid != owner.uid || st.st_gid != owner.gid)
    problems.push_back(fmt::format("owner {}:{}, want {}:{}", st.st_uid, st.st_gid, owner.uid, owner.gid));
  std::string out;
  for (const auto& p : problems) out += (out.empty() ? "" : ", ") + p;
  return out;
}

}  // namespace

std::vector<InstalledCopyCheck> checkInstalledCopies(const JobConfig& job, const std::string& legoPath) {
  std::vector<InstalledCopyCheck> out;
  const auto copies = jobInstallCopies(job);
  if (copies.empty()) return out;
  const auto pem = readLegoCertificatePem(legoFilesOf(legoPath, trim(job.name)));
  for (const auto& copy : copies)
    out.push_back({std::string(installKindName(copy.kind)), copy.path, copyProblem(job, copy, pem)});
  return out;
}

std::string installedCopiesLine(const std::vector<InstalledCopyCheck>& copies) {
  std::string line;
  for (const auto& c : copies)
    line += fmt::format("{} {} {}{}", line.empty() ? ", installed" : ",", c.kind, escapeControl(c.path),
                        c.problem.empty() ? " ok" : ": " + escapeControl(c.problem));
  return line;
}

}  // namespace aw
