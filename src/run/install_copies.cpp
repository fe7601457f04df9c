/*
 * Writes the copies of lego's certificate files that a job asks for, such as the leaf, the chain,
 * the key or a bundle. `readLegoCertificatePem` loads the source into memory, and
 * `installJobCopies` derives each copy from it through `installContent` and writes it with the
 * job's owner and mode. `installRecord` and `jobCopiesPresent` describe the wanted state and
 * whether the targets exist, while `useInstalledCopies` points a hook at the copies.
 */
#include "run/install_copies.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "base/atomic_file.hpp"
#include "base/digest.hpp"
#include "base/files.hpp"
#include "base/strings.hpp"
#include "base/unique_fd.hpp"
#include "lego/lego.hpp"

namespace aw {

namespace {

// A certificate or key file of lego is small; anything larger is not one.
constexpr size_t kMaxPemBytes = 1 << 20;

constexpr std::string_view kEndCertificate = "-----END CERTIFICATE-----";

// The first certificate of `chain` and what follows it.
std::pair<std::string, std::string> splitFirstCertificate(const std::string& chain) {
  // Without an end marker the whole text counts as the first certificate and the rest is empty.
  const size_t end = chain.find(kEndCertificate);
  if (end == std::string::npos) return {chain, ""};
  // The line breaks after the marker stay with the first certificate, so the rest starts directly
  // at the next block: "A", marker, two newlines, "B" leaves exactly "B".
  size_t cut = end + kEndCertificate.size();
  while (cut < chain.size() && (chain[cut] == '\n' || chain[cut] == '\r')) ++cut;
  std::string first = chain.substr(0, cut);
  if (!first.ends_with('\n')) first += '\n';
  return {first, chain.substr(cut)};
}

std::string withFinalNewline(std::string text) {
  // In a bundle the key is followed directly by the chain; without this newline the key's last
  // line and the first BEGIN line would run together. Empty text stays empty.
  if (!text.empty() && !text.ends_with('\n')) text += '\n';
  return text;
}

Result<void> syncDirectory(const std::string& dir) {
  UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return fail(sysError("open", dir, errno));
  // Syncing a file does not promise that its directory entry survives a crash; the directory needs
  // its own fsync.
  if (::fsync(fd.get()) != 0) return fail(sysError("sync", dir, errno));
  return {};
}

}  // namespace

LegoCertificateFiles legoFilesOf(const std::string& legoPath, const std::string& name) {
  return {legoCertificateFile(legoPath, name, ".crt"), legoCertificateFile(legoPath, name, ".issuer.crt"),
          legoCertificateFile(legoPath, name, ".key")};
}

std::string installContent(InstallKind kind, const LegoCertificatePem& pem) {
  const std::string fullchain = withFinalNewline(pem.fullchain);
  auto [leaf, rest] = splitFirstCertificate(fullchain);
  switch (kind) {
    case InstallKind::Cert: return leaf;
    // The issuer's file is preferred; otherwise the chain is what follows the leaf, which is empty
    // when the .crt holds a single certificate.
    case InstallKind::Chain: return pem.issuer.empty() ? rest : withFinalNewline(pem.issuer);
    case InstallKind::Fullchain: return fullchain;
    case InstallKind::Key: return withFinalNewline(pem.key);
    case InstallKind::Bundle: return withFinalNewline(pem.key) + fullchain;
  }
  return fullchain;
}

Result<LegoCertificatePem> readLegoCertificatePem(const LegoCertificateFiles& files) {
  LegoCertificatePem pem;
  // The certificate and the key are both required, so a failure on either is returned. A failed
  // read of the issuer's file is dropped and leaves `issuer` empty.
  TRY_ASSIGN(pem.fullchain, readRegularFile(files.certificate, kMaxPemBytes));
  TRY_ASSIGN(pem.key, readRegularFile(files.key, kMaxPemBytes));
  // lego writes the issuer's file beside the certificate; without it the chain is the rest of the .crt.
  if (auto issuer = readRegularFile(files.issuer, kMaxPemBytes)) pem.issuer = std::move(*issuer);
  return pem;
}

std::string installRecord(const JobConfig& job, const std::string& leaf) {
  // Owner "o", mode "640" and copies "x", "y" are hashed as "o\n640\nx\ny". A new leaf, another
  // owner or mode, or merely reordered copies therefore gives a different record.
  std::string settings = job.installOwner + "\n" + job.installMode;
  for (const auto& copy : job.installs.value_or(std::vector<std::string>{})) settings += "\n" + copy;
  return leaf + " " + sha256Hex(settings);
}

Result<void> installJobCopies(const JobConfig& job, const LegoCertificatePem& pem) {
  // Resolved before the loop, so an unknown owner fails the job before any copy is touched.
  std::optional<InstallOwner> owner;
  if (!trimView(job.installOwner).empty()) {
    auto resolved = resolveInstallOwner(job.installOwner);
    if (!resolved) return failWrap(std::move(resolved).error(), "job {}", job.name);
    owner = *resolved;
  }
  // The first failure ends the loop: copies written before it stay in place, and those after it
  // are not attempted.
  for (const auto& copy : jobInstallCopies(job)) {
    const std::string kind(installKindName(copy.kind));
    auto write = [&]() -> Result<void> {
      // The mode is given at creation and the owner is set before the content, so key bytes are
      // not written until both are in place; the commit comes last.
      TRY_ASSIGN(AtomicFile file, AtomicFile::create(copy.path, installModeFor(job, copy.kind)));
      if (owner) TRY(file.setOwner(owner->uid, owner->gid));
      TRY(file.write(installContent(copy.kind, pem)));
      TRY(file.commit());
      return syncDirectory(dirName(copy.path));
    };
    if (auto w = write(); !w)
      return failWrap(std::move(w).error(), "job {}: install {} {}", job.name, kind, escapeControl(copy.path));
  }
  return {};
}

bool jobCopiesPresent(const JobConfig& job) {
  // Checks presence only, not content, and is true for a job without copies. stat follows symbolic
  // links, so a link to a regular file counts.
  for (const auto& copy : jobInstallCopies(job)) {
    struct stat st {};
    if (::stat(copy.path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  }
  return true;
}

void useInstalledCopies(HookContext& context, const JobConfig& job) {
  for (const auto& copy : jobInstallCopies(job)) {
    struct stat st {};
    // A copy that is not there leaves the context's existing path alone. With two copies of one
    // kind, the later one wins.
    if (::stat(copy.path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    switch (copy.kind) {
      case InstallKind::Cert: context.certFile = copy.path; break;
      case InstallKind::Chain: context.issuerFile = copy.path; break;
      case InstallKind::Fullchain: context.fullchainFile = copy.path; break;
      case InstallKind::Key: context.keyFile = copy.path; break;
      // `HookContext` has no field for a bundle, so it changes nothing.
      case InstallKind::Bundle: break;
    }
  }
}

std::string installedCopiesText(const JobConfig& job) {
  std::string out;
  for (const auto& copy : jobInstallCopies(job))
    out += fmt::format("{}{} {}", out.empty() ? "" : ", ", installKindName(copy.kind), escapeControl(copy.path));
  return out;
}

}  // namespace aw
