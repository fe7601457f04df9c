/*
 * Builds lego's revoke command line and a temporary data directory to run it against. The
 * directory links to the real accounts but holds its own copy of one certificate, so lego can
 * revoke a certificate that the real directory no longer has. Its lifetime is that of the
 * RevokeStaging object, and directories that outlived their process are found again by name.
 */
#include "lego/lego_revoke.hpp"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "base/files.hpp"
#include "base/strings.hpp"
#include "lego/lego.hpp"

namespace aw {

namespace {

constexpr std::string_view kRevokePrefix = ".revoke-";

}  // namespace

std::vector<std::string> legoRevokeArgs(const LegoRevokeOptions& options) {
  std::vector<std::string> args{std::string(legoarg::path),    options.legoPath,
                                std::string(legoarg::email),   options.email,
                                std::string(legoarg::domains), options.certName};
  args.insert(args.end(), options.extraArgs.begin(), options.extraArgs.end());
  // The subcommand comes after the path, account, domain and extra arguments; what follows it are
  // revoke's own options.
  args.insert(args.end(), {"revoke", "--reason", fmt::format("{}", options.reasonCode), "--keep"});
  return args;
}

Result<RevokeStaging> RevokeStaging::create(const std::string& legoPath, const std::string& certName,
                                            const std::string& pem) {
  // The name becomes part of a path, so a slash or a dot name could lead outside `legoPath`.
  if (certName.empty() || certName.find('/') != std::string::npos || certName == "." || certName == "..")
    return fail("invalid certificate name {}", quote(certName));
  std::string tmpl = joinPath(legoPath, std::string(kRevokePrefix) + certName + "-XXXXXX");
  // mkdtemp replaces the X's in `tmpl` itself, so from here on `tmpl` is the real path.
  if (::mkdtemp(tmpl.data()) == nullptr) return fail(sysError("mkdtemp", tmpl, errno));
  // From here on the destructor removes the directory, whatever fails next.
  RevokeStaging staging(tmpl);
  if (::chmod(tmpl.c_str(), 0700) != 0) return fail(sysError("chmod", tmpl, errno));
  std::error_code ec;
  // A relative link target would be resolved from the staging directory, not from the working
  // directory, hence the absolute path.
  std::string accounts = std::filesystem::absolute(legoAccountsDir(legoPath), ec).lexically_normal().string();
  if (ec) return fail("resolve {}: {}", legoAccountsDir(legoPath), ec.message());
  std::string link = legoAccountsDir(tmpl);
  if (::symlink(accounts.c_str(), link.c_str()) != 0) return fail(sysError("symlink", link, errno));
  TRY(mkdirAll(legoCertificatesDir(tmpl), 0700));
  TRY(writeFile(legoCertificateFile(tmpl, certName, ".crt"), pem, 0600));
  return staging;
}

// The source must end up empty, or its destructor would remove the directory that the new object
// now owns.
RevokeStaging::RevokeStaging(RevokeStaging&& o) noexcept : m_dir(std::exchange(o.m_dir, std::string())) {}

RevokeStaging::~RevokeStaging() {
  if (m_dir.empty()) return;
  // remove_all removes the accounts link itself, never what it points to.
  std::error_code ec;
  std::filesystem::remove_all(m_dir, ec);
}

void removeRevokeStagingLeftovers(const std::string& legoPath, const std::string& certName) {
  const std::string prefix = std::string(kRevokePrefix) + certName + "-";
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(legoPath, ec)) {
    const std::string name = e.path().filename().string();
    // The length check spares other jobs whose names begin alike: for "a" the prefix has 10
    // characters and a match 16, while ".revoke-a-b-XXXXXX" has 18.
    if (!name.starts_with(prefix) || name.size() != prefix.size() + 6) continue;
    std::error_code rm;
    std::filesystem::remove_all(e.path(), rm);
  }
}

}  // namespace aw
