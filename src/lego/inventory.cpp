#include "lego/inventory.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <dirent.h>
#include <memory>
#include <optional>
#include <thread>
#include <unordered_map>

#include "base/digest.hpp"
#include "base/dir_handle.hpp"
#include "base/files.hpp"
#include "base/strings.hpp"
#include "domain/job_rules.hpp"
#include "lego/certificate_fields.hpp"

namespace aw {

namespace {

using namespace std::chrono;

constexpr int64_t kSoonSeconds = 30 * 24 * 3600;

// The primary domain a file name stands for: "_" read as "*", ".crt" dropped.
std::string domainFromFileName(std::string_view fileName) {
  std::string out(fileName);
  std::replace(out.begin(), out.end(), '_', '*');
  if (out.ends_with(".crt")) out.resize(out.size() - 4);
  return out;
}

bool isCertificateFileName(std::string_view name) { return name.ends_with(".crt") && !name.ends_with(".issuer.crt"); }

// The file names below `dir` that may hold certificates; `error` is set when
// the directory exists but cannot be read (names read before a failure are kept).
std::vector<std::string> certificateFileNames(const std::string& dir, std::optional<Error>& error) {
  std::vector<std::string> names;
  DirHandle d(::opendir(dir.c_str()));
  if (!d) {
    if (errno != ENOENT) error = sysError("open", dir, errno);
    return names;
  }
  errno = 0;
  while (const struct dirent* e = ::readdir(d.get())) {
    std::string_view name = e->d_name;
    if (isCertificateFileName(name)) names.emplace_back(name);
    errno = 0;
  }
  if (errno != 0) error = sysError("readdirent", dir, errno);
  return names;
}

}  // namespace

std::vector<std::string> uniqueStrings(const std::vector<std::string>& values) {
  std::vector<std::string> out;
  for (const auto& v : values) {
    std::string t = trim(v);
    if (t.empty() || std::find(out.begin(), out.end(), t) != out.end()) continue;
    out.push_back(std::move(t));
  }
  return out;
}

CertificateInfo parseCertificateFile(const std::string& path, const std::string& fileName, SysTime now) {
  CertificateInfo info;
  info.fileName = fileName;
  info.path = path;
  info.primaryDomain = domainFromFileName(fileName);

  auto text = readRegularFile(path, kMaxCertificateFileBytes);
  if (!text) {
    info.error = text.error().text();
    return info;
  }
  auto der = firstPemBlock(*text);
  if (!der) {
    info.error = "certificate PEM block not found";
    return info;
  }
  auto cert = parseCertificateDer(*der);
  if (!cert) {
    info.error = cert.error().text();
    return info;
  }

  info.domains = uniqueStrings(cert->names);
  info.certificateNames = uniqueStrings(cert->identityNames);
  if (!info.domains->empty()) info.primaryDomain = info.domains->front();
  info.issuer = std::move(cert->issuer);
  info.subject = std::move(cert->subject);
  info.serialNumber = std::move(cert->serialNumber);
  info.notBefore = std::move(cert->notBeforeText);
  info.notAfter = std::move(cert->notAfterText);
  info.notBeforeSeconds = cert->notBefore;
  info.notAfterSeconds = cert->notAfter;
  info.sha256 = sha256Hex(*der);

  // `now` has nanoseconds and the end of validity whole seconds: now is before
  // it exactly when its whole seconds are, and 30 days (a whole number of
  // seconds) before the end lies at or before now exactly when it does so for
  // the whole seconds of now.
  auto nowSeconds = floor<seconds>(now);
  int64_t nowWhole = nowSeconds.time_since_epoch().count();
  auto nowFraction = static_cast<double>((now - nowSeconds).count()) / 1e9;
  double hoursLeft = (static_cast<double>(cert->notAfter - nowWhole) - nowFraction) / 3600.0;
  info.daysRemaining = static_cast<int64_t>(std::trunc(hoursLeft / 24.0));
  info.expired = nowWhole >= cert->notAfter;
  info.expiresSoon = !info.expired && cert->notAfter - kSoonSeconds <= nowWhole;
  info.notYetValid = nowWhole < cert->notBefore;

  info.signatureAlgorithm = std::move(cert->signatureAlgorithm);
  info.publicKeyAlgorithm = std::move(cert->publicKeyAlgorithm);
  return info;
}

namespace {

// Below this many files one thread reads them faster than starting others.
constexpr size_t kFilesPerExtraThread = 32;
constexpr unsigned kMaxReaderThreads = 4;

// The entries of the files `names` in `dir`, in the order of `names`. Parsing
// is most of the listing's work on a full directory, so large directories are
// shared out over a few threads, each filling its own slots.
std::vector<CertificateInfo> parseCertificateFiles(const std::string& dir, const std::vector<std::string>& names,
                                                   SysTime now) {
  std::vector<CertificateInfo> out(names.size());
  auto parseRange = [&](size_t first, size_t step) {
    for (size_t i = first; i < names.size(); i += step) {
      try {
        out[i] = parseCertificateFile(joinPath(dir, names[i]), names[i], now);
      } catch (const std::exception& e) {
        out[i].fileName = names[i];
        out[i].path = joinPath(dir, names[i]);
        out[i].error = e.what();
      }
    }
  };
  size_t threads = std::min<size_t>(
      {std::max(1u, std::thread::hardware_concurrency()), kMaxReaderThreads, names.size() / kFilesPerExtraThread + 1});
  std::vector<std::jthread> helpers;
  size_t started = 1;
  for (; started < threads; ++started) {
    try {
      helpers.emplace_back(parseRange, started, threads);
    } catch (const std::system_error&) {
      break;  // no more threads to be had: this one reads the rest
    }
  }
  parseRange(0, threads);
  for (size_t t = started; t < threads; ++t) parseRange(t, threads);
  helpers.clear();  // joins
  return out;
}

}  // namespace

CertificateInventory buildCertificateInventory(const std::string& legoPath, const std::vector<JobConfig>& jobs,
                                               SysTime now) {
  initCertificateParsing();
  std::string root = trim(legoPath);
  CertificateInventory inventory{legoPath, {}, cleanPath(joinPath(root, "certificates")), std::nullopt};
  auto& entries = inventory.certificates;
  const std::string& dir = inventory.directory;

  if (root.empty()) {
    // A blank path would make the working directory the lego directory.
    inventory.directoryError = Error("lego path is not configured");
  } else {
    auto names = certificateFileNames(dir, inventory.directoryError);
    entries = parseCertificateFiles(dir, names, now);
    entries.reserve(names.size() + jobs.size());
  }

  // Entries by file name; a directory never holds two entries of one name.
  std::unordered_map<std::string, size_t> byName;
  for (size_t i = 0; i < entries.size(); ++i) byName.emplace(entries[i].fileName, i);
  for (const auto& job : jobs) {
    if (!job.domains) continue;
    auto domains = normalizeDomains(*job.domains);
    if (!domains || domains->empty()) continue;
    std::string name = trim(job.name);
    std::string key = (name.empty() ? std::string("job") : name) + ".crt";
    auto [it, inserted] = byName.try_emplace(key, entries.size());
    if (inserted) {
      CertificateInfo& e = entries.emplace_back();
      e.fileName = key;
      e.path = joinPath(dir, key);
      e.primaryDomain = domains->front();
      e.domains = *domains;
      e.missing = true;
    }
    CertificateInfo& e = entries[it->second];
    e.matchedJob = job.name;
    e.matchedJobId = job.id;
    e.configured = true;
    if (!e.domains || e.domains->empty()) e.domains = *domains;
    if (e.primaryDomain.empty()) e.primaryDomain = domains->front();
  }

  std::sort(entries.begin(), entries.end(), [](const CertificateInfo& a, const CertificateInfo& b) {
    if (a.missing != b.missing) return a.missing;
    if (a.primaryDomain != b.primaryDomain) return a.primaryDomain < b.primaryDomain;
    return a.fileName < b.fileName;
  });
  return inventory;
}

}  // namespace aw
