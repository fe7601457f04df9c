#include "lego/renew_staging.hpp"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include "base/files.hpp"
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
    : m_target(std::move(o.m_target)), m_dir(std::exchange(o.m_dir, std::string())) {}

RenewStaging::~RenewStaging() {
  if (m_dir.empty()) return;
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

Result<void> RenewStaging::commit() const {
  const std::string& name = m_target.certName;
  // Without a new certificate for the job lego found it not yet due.
  if (!isRegularFile(legoCertificateFile(m_dir, name, ".crt"))) return {};
  std::string destDir = legoCertificatesDir(m_target.legoPath);
  if (auto r = mkdirAll(destDir, 0700); !r) return stagingFailure(r.error());
  // The certificate goes last, so that it never stands beside files of an older issue.
  for (std::string_view ext : {".key", ".issuer.crt", ".json", ".pem", ".pfx", ".crt"}) {
    std::string from = legoCertificateFile(m_dir, name, ext);
    if (!isRegularFile(from)) continue;
    std::string to = legoCertificateFile(m_target.legoPath, name, ext);
    if (::rename(from.c_str(), to.c_str()) != 0) return stagingFailure(sysError("rename", from, errno));
  }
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
