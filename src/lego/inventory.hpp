#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "base/timetext.hpp"
#include "domain/job.hpp"

namespace aw {

// Largest certificate file read; anything bigger is reported, not parsed.
inline constexpr size_t kMaxCertificateFileBytes = 1 << 20;

// One certificate file below <lego path>/certificates, or one job that has none.
struct CertificateInfo {
  std::string fileName;       // web-1.crt
  std::string path;           // the certificates directory joined with the file name
  std::string primaryDomain;  // first of `domains`, else derived from the file name
  TextList domains;           // absent when nothing could be read and no job gave names
  std::string issuer;         // distinguished name, CN=...,O=...,C=...
  std::string subject;
  std::string serialNumber;  // decimal; "<nil>" when there is none
  std::string notBefore;     // 2026-01-02T03:04:05Z
  std::string notAfter;
  int64_t notBeforeSeconds = 0;  // `notBefore` in seconds since 1970
  int64_t notAfterSeconds = 0;   // `notAfter` in seconds since 1970
  std::string sha256;            // of the leaf's DER bytes, lower-case hex; empty when unread
  int64_t daysRemaining = 0;     // whole days to `notAfter`, truncated toward zero
  bool expired = false;          // now is at or after `notAfter`
  bool expiresSoon = false;      // not expired and at most 30 days left
  bool notYetValid = false;      // now is before `notBefore`
  std::string signatureAlgorithm;
  std::string publicKeyAlgorithm;
  std::string matchedJob;  // the job whose file this is
  int64_t matchedJobId = 0;
  bool configured = false;  // a job matched
  bool missing = false;     // a job without a file
  std::string error;        // why the file could not be read
  // The names the file's certificate is for (`CertificateFields::identityNames`);
  // absent when it could not be read, never filled from a job.
  TextList certificateNames;

  bool operator==(const CertificateInfo&) const = default;
};

// Every certificate file and every job without one.
struct CertificateInventory {
  std::string legoPath;  // as configured
  std::vector<CertificateInfo> certificates;
  std::string directory;                // the lego path joined with "certificates"
  std::optional<Error> directoryError;  // why `directory` could not be read, or a blank lego path; none when absent
};

// The certificates below `legoPath`/certificates with `jobs` laid over them,
// judged against `now`: jobs without a file first, then by primary domain.
// Nothing fails: a file that cannot be read is an entry with its error, a
// directory that cannot be read is `directoryError` beside the entries of the
// files read before the failure and of the jobs.
[[nodiscard]] CertificateInventory buildCertificateInventory(const std::string& legoPath,
                                                             const std::vector<JobConfig>& jobs, SysTime now);

// The entry for the file `fileName` at `path`, judged against `now`; a file that
// cannot be read or parsed gives an entry with `error` set.
[[nodiscard]] CertificateInfo parseCertificateFile(const std::string& path, const std::string& fileName, SysTime now);

// `values` trimmed, without empty elements and later repeats, in first-seen order.
[[nodiscard]] std::vector<std::string> uniqueStrings(const std::vector<std::string>& values);

}  // namespace aw
