#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "domain/install_copies.hpp"
#include "domain/job.hpp"
#include "run/hooks.hpp"

namespace aw {

// lego's files of a job's certificate, which the installed copies are made of.
struct LegoCertificateFiles {
  std::string certificate;  // the certificate followed by its issuer's (lego's .crt)
  std::string issuer;       // lego's .issuer.crt
  std::string key;          // lego's .key
};

// The files of job `name` under lego's directory `legoPath`.
[[nodiscard]] LegoCertificateFiles legoFilesOf(const std::string& legoPath, const std::string& name);

// The content of a copy of `kind` made of `pem`: the certificate alone, the
// issuer's certificates, the full chain, the key, or the key and the full chain.
struct LegoCertificatePem {
  std::string fullchain;
  std::string issuer;  // empty: the certificates after the first in `fullchain`
  std::string key;
};
[[nodiscard]] std::string installContent(InstallKind kind, const LegoCertificatePem& pem);

// Reads lego's files of `files` (bounded, regular files only).
[[nodiscard]] Result<LegoCertificatePem> readLegoCertificatePem(const LegoCertificateFiles& files);

// What was last installed for `job` when its leaf is `leaf`: the leaf and a
// digest of the copies' settings, so that a changed setting installs again.
[[nodiscard]] std::string installRecord(const JobConfig& job, const std::string& leaf);

// Writes each copy of `job` atomically: a temporary file in its directory,
// owner and mode set, synced, renamed over the copy, the directory synced.
[[nodiscard]] Result<void> installJobCopies(const JobConfig& job, const LegoCertificatePem& pem);

// Whether every copy of `job` is present.
[[nodiscard]] bool jobCopiesPresent(const JobConfig& job);

// Points the file variables of `context` at the installed copies of `job` that exist.
void useInstalledCopies(HookContext& context, const JobConfig& job);

// "fullchain /etc/ssl/web.pem, key /etc/ssl/web.key" for the copies of `job`; empty without any.
[[nodiscard]] std::string installedCopiesText(const JobConfig& job);

}  // namespace aw
