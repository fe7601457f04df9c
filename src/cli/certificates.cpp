#include "cli/certificates.hpp"

#include <chrono>

#include "base/strings.hpp"
#include "base/table.hpp"
#include "cli/commands.hpp"
#include "cli/describe.hpp"
#include "lego/certificate_files.hpp"
#include "lego/lego.hpp"

namespace aw {

namespace {

// The certificate name of the file `fileName`: ".crt" dropped.
std::string certificateNameOf(std::string_view fileName) {
  if (fileName.ends_with(".crt")) fileName.remove_suffix(4);
  return std::string(fileName);
}

// Text made of nothing but whitespace counts as blank and becomes "-"; other text keeps its spaces
// and has its control characters escaped, so it can't disturb the terminal.
std::string dashIfBlank(std::string_view text) { return trimView(text).empty() ? "-" : hexEscapeControl(text); }

ojson certificateInfoJson(const CertificateInfo& c) {
  ojson v = ojson::object();
  v["file_name"] = c.fileName;
  v["path"] = c.path;
  v["primary_domain"] = c.primaryDomain;
  v["domains"] = c.domains ? ojson(*c.domains) : ojson(nullptr);
  v["issuer"] = c.issuer;
  v["subject"] = c.subject;
  v["serial_number"] = c.serialNumber;
  v["not_before"] = c.notBefore;
  v["not_after"] = c.notAfter;
  v["days_remaining"] = c.daysRemaining;
  v["expired"] = c.expired;
  v["expires_soon"] = c.expiresSoon;
  v["signature_algorithm"] = c.signatureAlgorithm;
  v["public_key_algorithm"] = c.publicKeyAlgorithm;
  if (!c.matchedJob.empty()) v["matched_job"] = c.matchedJob;
  if (c.matchedJobId != 0) v["matched_job_id"] = c.matchedJobId;
  v["configured"] = c.configured;
  v["missing"] = c.missing;
  if (!c.error.empty()) v["error"] = c.error;
  if (isOrphanCertificate(c)) {
    v["orphan"] = true;
    v["remove_command"] = orphanRemoveCommand(c);
  }
  return v;
}

// The listed entries of `inventory`: a directory that could not be read is
// shown as an entry of its own named "certificates", which no certificate
// file or job can be called since theirs end in ".crt", placed first, where
// the inventory's order (missing first, then by primary domain) puts a
// missing entry without a domain.
std::vector<CertificateInfo> listedCertificates(const CertificateInventory& inventory) {
  if (!inventory.directoryError) return inventory.certificates;
  std::vector<CertificateInfo> out;
  out.reserve(inventory.certificates.size() + 1);
  CertificateInfo& dir = out.emplace_back();
  dir.fileName = "certificates";
  dir.path = inventory.directory;
  dir.missing = true;
  dir.error = inventory.directoryError->text();
  out.insert(out.end(), inventory.certificates.begin(), inventory.certificates.end());
  return out;
}

std::unique_ptr<Command> newCertificatesDeleteCommand(AppOptions& opts) {
  auto cmd = std::make_unique<Command>("delete <name>", "Delete the files of a certificate that belongs to no job");
  cmd->example = "  acmewright certificates delete old.example.org --yes";
  cmd->args = ArgRule::exactly(1);
  cmd->run = refuseWithoutYes(
      *cmd, withSession(opts, Needs::Jobs, [](Session& s, const Args& args, CommandIo& io) -> Result<void> {
        const std::string name = trim(args[0]);
        if (!isPlainCertificateName(name))
          return fail("invalid certificate name {} (use [A-Za-z0-9._@-], not first -)", quote(args[0]));
        // A job's own files go with the job, never behind its back.
        for (const auto& job : s.jobs)
          if (trim(job.name) == name)
            return fail("certificate {} belongs to job {}: delete the job with acmewright jobs delete {} --purge --yes",
                        name, job.name, job.name);
        TRY_ASSIGN(auto removed, removeLegoCertificateFiles(s.cfg.global.legoPath, name));
        if (removed.empty())
          return fail("no files of certificate {} in {}", name,
                      escapeControl(legoCertificatesDir(s.cfg.global.legoPath)));
        for (const auto& path : removed) io.out << fmt::format("removed {}\n", escapeControl(path));
        return {};
      }));
  return cmd;
}

std::unique_ptr<Command> newCertificatesListCommand(AppOptions& opts) {
  auto cmd = std::make_unique<Command>("list", "List parsed lego certificate metadata");
  cmd->example = "  acmewright certificates list\n  acmewright certificates list --json";
  cmd->args = ArgRule::none();
  auto asJson = addJsonFlag(*cmd);
  cmd->run = withSession(opts, Needs::Jobs, [asJson](Session& s, const Args&, CommandIo& io) -> Result<void> {
    auto now = std::chrono::time_point_cast<SysTime::duration>(std::chrono::system_clock::now());
    auto inventory = buildCertificateInventory(s.cfg.global.legoPath, s.jobs, now);
    // The JSON names the lego path beside the list, so it is no plain listing.
    if (*asJson) return writeJson(io.out, certificateInventoryJson(inventory));
    printCertificates(io.out, listedCertificates(inventory));
    return {};
  });
  return cmd;
}

}  // namespace

// Walks the comma-separated pieces and returns the first that starts with "CN=" once trimmed:
// "C=US, O=Example, CN=R3" gives "R3". The match is case-sensitive.
std::string compactIssuer(std::string_view issuer) {
  if (issuer.empty()) return "-";
  size_t start = 0;
  // After the last piece, start becomes size + 1 and ends the loop; start equal to size, left by a
  // trailing comma, is still a valid position for substr and gives an empty piece.
  while (start <= issuer.size()) {
    size_t end = issuer.find(',', start);
    if (end == std::string_view::npos) end = issuer.size();
    std::string_view piece = trimView(issuer.substr(start, end - start));
    if (piece.starts_with("CN=")) return std::string(piece.substr(3));
    start = end + 1;
  }
  return std::string(issuer);
}

std::string_view certificateStatus(const CertificateInfo& info) {
  if (info.missing) return "missing";
  // Clients refuse a certificate before its start, however many days it has left.
  if (info.notYetValid) return "not-yet-valid";
  if (info.expired) return "expired";
  if (info.expiresSoon) return "expires-soon";
  if (!info.error.empty()) return "error";
  return "valid";
}

namespace {

// The DOMAIN column: the primary domain, and "+N" for the N other names.
std::string domainColumn(const CertificateInfo& info) {
  const size_t others = info.domains && info.domains->size() > 1 ? info.domains->size() - 1 : 0;
  if (others == 0) return info.primaryDomain;
  return fmt::format("{} +{}", info.primaryDomain, others);
}

}  // namespace

void printCertificates(std::ostream& out, const std::vector<CertificateInfo>& certificates) {
  TableWriter tw(out);
  tw.write("DOMAIN\tJOB\tSTATUS\tEXPIRES\tDAYS\tISSUER\tFILE\n");
  for (const auto& c : certificates)
    tw.row({domainColumn(c), dashIfBlank(c.matchedJob), certificateStatus(c), dashIfBlank(c.notAfter),
            std::to_string(c.daysRemaining), compactIssuer(c.issuer), c.fileName});
  tw.flush();
  // Files no job renews stay behind until removed: each is named with the command that removes it.
  for (const auto& c : certificates)
    if (isOrphanCertificate(c))
      out << fmt::format("orphan: {} belongs to no job: {}\n", hexEscapeControl(c.fileName), orphanRemoveCommand(c));
}

bool isOrphanCertificate(const CertificateInfo& info) { return info.matchedJob.empty() && !info.missing; }

std::string orphanRemoveCommand(const CertificateInfo& info) {
  const std::string name = certificateNameOf(info.fileName);
  // A name the command would refuse is named as a path to remove by hand.
  if (!isPlainCertificateName(name)) return fmt::format("remove {} by hand", hexEscapeControl(info.path));
  return fmt::format("acmewright certificates delete {} --yes", name);
}

ojson certificateInventoryJson(const CertificateInventory& inventory) {
  return ojson{{"lego_path", inventory.legoPath},
               {"certificates", jsonArrayOf(listedCertificates(inventory), certificateInfoJson)}};
}

std::unique_ptr<Command> newCertificatesCommand(AppOptions& opts) {
  auto cmd = std::make_unique<Command>("certificates", "Inspect local lego certificate files");
  cmd->example =
      "  acmewright certificates list\n  acmewright certificates list --json\n"
      "  acmewright certificates delete old.example.org --yes";
  cmd->add(newCertificatesListCommand(opts));
  cmd->add(newCertificatesDeleteCommand(opts));
  return cmd;
}

}  // namespace aw
