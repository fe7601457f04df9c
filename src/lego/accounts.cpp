/*
 * Finds, looks up and removes account registrations by reading the directory tree directly, with
 * no index or cache. Listing walks the whole tree, while a lookup scans one server's directory;
 * both take a directory as a registration only when it holds "account.json". Deletion builds on
 * the listing, so it covers every server, and it picks its targets before removing anything.
 * System call failures in these paths come back as errors, but a missing directory counts as no
 * accounts.
 */
#include "lego/accounts.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <dirent.h>
#include <filesystem>
#include <memory>
#include <sys/stat.h>

#include "base/dir_handle.hpp"
#include "base/files.hpp"
#include "base/strings.hpp"
#include "base/timetext.hpp"
#include "domain/job_rules.hpp"
#include "lego/lego_family.hpp"

namespace aw {

namespace {

constexpr std::string_view kAccountFile = "account.json";

// The last element of a clean `path`.
std::string baseName(const std::string& path) {
  // Without this case "/" would yield an empty name, since nothing follows its last slash.
  if (path == "/") return "/";
  auto pos = path.find_last_of('/');
  return pos == std::string::npos ? path : path.substr(pos + 1);
}

std::string accountsDir(const std::string& legoPath) { return cleanPath(joinPath(trim(legoPath), "accounts")); }

std::string modTimeText(const struct stat& st) {
  using namespace std::chrono;
  auto t = sys_seconds(seconds(st.st_mtim.tv_sec));
  return formatTime(SysTime(t));
}

// Depth first, entries in name order, without following symbolic links.
Result<void> walkAccounts(const std::string& dir, std::vector<AcmeAccount>& out) {
  std::vector<std::string> names;
  {
    // The inner scope closes the handle before the recursion below, so one directory stream is
    // open at a time however deep the tree is.
    DirHandle d(::opendir(dir.c_str()));
    if (!d) return fail(sysError("open", dir, errno));
    // readdir returns null both at the end and on failure; only errno tells them apart, so it is
    // cleared before each call.
    errno = 0;
    while (struct dirent* e = ::readdir(d.get())) {
      std::string_view name = e->d_name;
      if (name != "." && name != "..") names.emplace_back(name);
      errno = 0;
    }
    if (errno != 0) return fail(sysError("readdirent", dir, errno));
  }
  std::sort(names.begin(), names.end());
  for (const auto& name : names) {
    std::string path = dir + "/" + name;
    struct stat st {};
    // lstat keeps a linked directory from being entered, which also rules out endless loops.
    if (::lstat(path.c_str(), &st) != 0) return fail(sysError("lstat", path, errno));
    if (S_ISDIR(st.st_mode)) {
      TRY(walkAccounts(path, out));
    } else if (name == kAccountFile) {
      out.push_back({baseName(dir), baseName(cleanPath(dirName(dir))), dir, modTimeText(st)});
    }
  }
  return {};
}

bool equalFold(std::string_view a, std::string_view b) { return toLower(a) == toLower(b); }

}  // namespace

Result<std::vector<AcmeAccount>> listAcmeAccounts(const std::string& legoPath) {
  std::string root = accountsDir(legoPath);
  if (root == "accounts") return fail("lego path is not configured");
  struct stat st {};
  // stat, unlike the lstat used further down, lets the accounts directory itself be a symbolic
  // link.
  if (::stat(root.c_str(), &st) != 0) {
    if (errno == ENOENT) return std::vector<AcmeAccount>{};
    return fail(sysError("stat", root, errno));
  }
  std::vector<AcmeAccount> accounts;
  if (S_ISDIR(st.st_mode)) {
    TRY(walkAccounts(root, accounts));
  }
  std::stable_sort(accounts.begin(), accounts.end(), [](const AcmeAccount& a, const AcmeAccount& b) {
    return a.email != b.email ? a.email < b.email : a.authority < b.authority;
  });
  return accounts;
}

Result<bool> acmeAccountExists(const std::string& legoPath, const std::string& serverDir, const std::string& email) {
  TRY_ASSIGN(auto dir, findAcmeAccount(legoPath, serverDir, email));
  return dir.has_value();
}

bool accountKeyOnlyInLego4Layout(const std::string& accountDir, const std::string& accountId) {
  // A symbolic link is not a regular file to lstat, so a linked key does not count.
  auto isFile = [](const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
  };
  return isFile(legoAccountKeyIn(LegoFamily::V4Before419, accountDir, accountId)) &&
         !isFile(legoAccountKeyIn(LegoFamily::V5, accountDir, accountId));
}

Result<std::optional<std::string>> findAcmeAccount(const std::string& legoPath, const std::string& serverDir,
                                                   const std::string& email) {
  std::string wanted = trim(toLower(email));
  if (wanted.empty() || trimView(legoPath).empty()) return std::nullopt;
  std::string dir = cleanPath(joinPath(accountsDir(legoPath), serverDir));
  std::vector<std::string> names;
  {
    DirHandle d(::opendir(dir.c_str()));
    if (!d) {
      if (errno == ENOENT) return std::nullopt;
      return fail(sysError("open", dir, errno));
    }
    errno = 0;
    while (struct dirent* e = ::readdir(d.get())) {
      // The names are scanned instead of building the path from the address, because the directory
      // may be spelled in another letter case.
      if (equalFold(e->d_name, wanted)) names.emplace_back(e->d_name);
      errno = 0;
    }
    if (errno != 0) return fail(sysError("readdirent", dir, errno));
  }
  for (const auto& name : names) {
    std::string file = dir + "/" + name + "/" + std::string(kAccountFile);
    struct stat st {};
    if (::lstat(file.c_str(), &st) == 0) {
      if (!S_ISDIR(st.st_mode)) return dir + "/" + name;
      continue;
    }
    // A match that lacks the file, or is itself a plain file, is passed over for the next one.
    if (errno != ENOENT && errno != ENOTDIR) return fail(sysError("lstat", file, errno));
  }
  return std::nullopt;
}

Result<int64_t> deleteAcmeAccount(const std::string& legoPath, const std::string& email) {
  std::string wanted = trim(email);
  if (wanted.empty()) return fail("account email is required");
  // The address only ever selects listed directories, but one that could
  // name a path of its own is refused outright rather than reported as unknown.
  TRY(validateEmail(wanted));
  TRY_ASSIGN(auto accounts, listAcmeAccounts(legoPath));
  std::string root = accountsDir(legoPath);
  std::vector<std::string> doomed;
  for (const auto& a : accounts) {
    if (!equalFold(a.email, wanted)) continue;
    // An "account.json" lying directly in the accounts directory would make
    // the whole directory, with every other registration, the one to remove.
    if (a.path == root) return fail("refusing to delete {}: not a registration directory below it", root);
    doomed.push_back(a.path);
  }
  int64_t removed = 0;
  // A failure stops here with earlier directories already gone, and their count is not reported.
  for (const auto& dir : doomed) {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    if (ec) return fail(sysError("remove", dir, ec.value()));
    ++removed;
  }
  return removed;
}

}  // namespace aw
