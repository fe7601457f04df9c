#include "lego/renew_staging.hpp"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include "base/files.hpp"
#include "base/unique_fd.hpp"
#include "lego/lego.hpp"

namespace aw {

const Sentinel errRenewStaging{"renew staging"};

namespace {

constexpr std::string_view kStagingPrefix = ".renew-";
constexpr size_t kRandomLen = 6;  // mkdtemp's XXXXXX

std::unexpected<Error> stagingFailure(Error e) {
  e.with(errRenewStaging);
  return failWrap(std::move(e), "renew staging");
}

bool isRegularFile(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Copies `from` to `to`, created 0600 in the fresh staging directory.
Result<void> copyPrivate(const std::string& from, const std::string& to) {
  TRY_ASSIGN(std::string data, readFile(from));
  return writeFile(to, data, 0600);
}

// lego's output files of a certificate, in the order they are published: the
// key and the certificate last, one right after the other, so that they
// change together.
constexpr std::string_view kPublishOrder[] = {".issuer.crt", ".json", ".pem", ".pfx", ".key", ".crt"};

Result<void> syncPath(const std::string& path, int flags) {
  UniqueFd fd(::open(path.c_str(), flags | O_CLOEXEC));
  if (!fd) return fail(sysError("open", path, errno));
  if (::fsync(fd.get()) != 0) return fail(sysError("sync", path, errno));
  return {};
}

// Moves the files of `name` that are still in the staging directory `dir`
// into the certificates directory of `legoPath`, in publishing order.
Result<void> publish(const std::string& dir, const std::string& legoPath, const std::string& name) {
  std::string destDir = legoCertificatesDir(legoPath);
  TRY(mkdirAll(destDir, 0700));
  for (std::string_view ext : kPublishOrder) {
    std::string from = legoCertificateFile(dir, name, ext);
    if (!isRegularFile(from)) continue;
    std::string to = legoCertificateFile(legoPath, name, ext);
    if (::rename(from.c_str(), to.c_str()) != 0) return fail(sysError("rename", from, errno));
  }
  return syncPath(destDir, O_RDONLY | O_DIRECTORY);
}

bool isStagingName(std::string_view name, std::string_view certName) {
  std::string head = std::string(kStagingPrefix) + std::string(certName) + "-";
  if (name.size() != head.size() + kRandomLen || !name.starts_with(head)) return false;
  for (char c : name.substr(head.size()))
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
  return true;
}

}  // namespace

bool renewNeedsStaging(const LegoRenewTarget& target) {
  return target.certName != legoDomainFileBase(target.firstDomain);
}

Result<RenewStaging> RenewStaging::create(const LegoRenewTarget& target) {
  if (target.certName.empty() || target.certName.find('/') != std::string::npos || target.certName == "." ||
      target.certName == "..")
    return stagingFailure(Error(fmt::format("invalid certificate name {}", quote(target.certName))));
  std::string tmpl = joinPath(target.legoPath, std::string(kStagingPrefix) + target.certName + "-XXXXXX");
  if (::mkdtemp(tmpl.data()) == nullptr) return stagingFailure(sysError("mkdtemp", tmpl, errno));
  // From here on the destructor removes the directory, whatever fails next.
  RenewStaging staging(target, tmpl);
  if (::chmod(tmpl.c_str(), 0700) != 0) return stagingFailure(sysError("chmod", tmpl, errno));

  std::error_code ec;
  std::string accounts = std::filesystem::absolute(legoAccountsDir(target.legoPath), ec).lexically_normal().string();
  if (ec) return stagingFailure(Error(fmt::format("resolve {}: {}", legoAccountsDir(target.legoPath), ec.message())));
  std::string link = legoAccountsDir(tmpl);
  if (::symlink(accounts.c_str(), link.c_str()) != 0) return stagingFailure(sysError("symlink", link, errno));

  if (auto r = mkdirAll(legoCertificatesDir(tmpl), 0700); !r) return stagingFailure(r.error());
  std::string domainBase = legoDomainFileBase(target.firstDomain);
  if (auto r = copyPrivate(legoCertificateFile(target.legoPath, target.certName, ".crt"),
                           legoCertificateFile(tmpl, domainBase, ".crt"));
      !r)
    return stagingFailure(r.error());
  // lego needs the key only with --reuse-key; a job without one still renews.
  std::string key = legoCertificateFile(target.legoPath, target.certName, ".key");
  if (isRegularFile(key)) {
    if (auto r = copyPrivate(key, legoCertificateFile(tmpl, domainBase, ".key")); !r) return stagingFailure(r.error());
  }
  return staging;
}

RenewStaging::RenewStaging(RenewStaging&& o) noexcept
    : m_target(std::move(o.m_target)), m_dir(std::exchange(o.m_dir, std::string())), m_keep(o.m_keep) {}

RenewStaging::~RenewStaging() {
  if (m_dir.empty() || m_keep) return;
  // remove_all removes the accounts link itself, never what it points to.
  std::error_code ec;
  std::filesystem::remove_all(m_dir, ec);
}

std::vector<std::string> RenewStaging::withPath(std::vector<std::string> args) const {
  for (size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] == legoarg::path) {
      args[i + 1] = m_dir;
      break;
    }
  }
  return args;
}

Result<void> RenewStaging::commit() {
  const std::string& name = m_target.certName;
  // Without a new certificate for the job lego found it not yet due.
  if (!isRegularFile(legoCertificateFile(m_dir, name, ".crt"))) return {};
  // The new files are durable before the marker says that they are to be
  // published, and the marker is durable before the first one moves: from
  // then on a stop at any point is finished by the next renewal.
  std::string stagedCerts = legoCertificatesDir(m_dir);
  for (std::string_view ext : kPublishOrder) {
    std::string file = legoCertificateFile(m_dir, name, ext);
    if (!isRegularFile(file)) continue;
    if (auto r = syncPath(file, O_RDONLY); !r) return stagingFailure(r.error());
  }
  if (auto r = syncPath(stagedCerts, O_RDONLY | O_DIRECTORY); !r) return stagingFailure(r.error());
  if (auto r = writeFile(joinPath(m_dir, kRenewCommitMarker), "", 0600); !r) return stagingFailure(r.error());
  if (auto r = syncPath(m_dir, O_RDONLY | O_DIRECTORY); !r) return stagingFailure(r.error());
  m_keep = true;
  if (auto r = publish(m_dir, m_target.legoPath, name); !r) return stagingFailure(r.error());
  m_keep = false;
  return {};
}

Result<void> removeRenewStagingLeftovers(const std::string& legoPath, const std::string& certName) {
  std::error_code ec;
  std::filesystem::directory_iterator it(legoPath.empty() ? "." : legoPath, ec);
  if (ec) {
    if (ec == std::errc::no_such_file_or_directory) return {};
    return fail("list {}: {}", legoPath, ec.message());
  }
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    const auto& entry = *it;
    if (!isStagingName(entry.path().filename().string(), certName)) continue;
    if (entry.is_symlink(ec) || !entry.is_directory(ec)) continue;
    std::string dir = entry.path().string();
    if (isRegularFile(joinPath(dir, kRenewCommitMarker))) {
      // A commit that began: lego's new files are complete and must go into place.
      if (auto r = publish(dir, legoPath, certName); !r)
        return failWrap(std::move(r).error(), "finish commit of {}", dir);
    }
    std::filesystem::remove_all(entry.path(), ec);
    if (ec) return fail("remove {}: {}", entry.path().string(), ec.message());
  }
  if (ec) return fail("list {}: {}", legoPath, ec.message());
  return {};
}

Result<void> runRenewAttempt(const LegoRenewTarget& target, const std::vector<std::string>& args,
                             const LegoAttempt& runLego) {
  if (!renewNeedsStaging(target)) return runLego(args);
  TRY_ASSIGN(RenewStaging staging, RenewStaging::create(target));
  TRY(runLego(staging.withPath(args)));
  return staging.commit();
}

}  // namespace aw
