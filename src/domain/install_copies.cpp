/*
 * Parses and checks the install settings of a job: which certificate parts are copied where, and
 * with which owner and mode. `normalizeJobInstalls` turns a draft's text into one canonical form
 * for storage, and `jobInstallCopies` and `installModeFor` read the stored text back through the
 * same parsers. Owner lookups ask the host's user and group databases, so their result depends on
 * the machine they run on. Nothing here writes a file.
 */
#include "domain/install_copies.hpp"

#include <algorithm>
#include <array>
#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <fmt/format.h>

#include "base/paths.hpp"
#include "base/strings.hpp"

namespace aw {

namespace {

// The one table for both directions, name to kind and kind to name. Names must be lower case, as
// the parser lowers its input before comparing; the kinds listed in the error texts are separate
// and need the same change.
constexpr std::array<std::pair<std::string_view, InstallKind>, 5> kKinds{{
    {"cert", InstallKind::Cert},
    {"chain", InstallKind::Chain},
    {"fullchain", InstallKind::Fullchain},
    {"key", InstallKind::Key},
    {"bundle", InstallKind::Bundle},
}};

bool allDigits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A buffer size for the reentrant passwd and group lookups.
size_t lookupBufferSize() {
  // `sysconf` gives -1 when the system has no suggested size, hence the fixed fallback.
  const long n = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  return n > 0 ? static_cast<size_t>(n) * 4 : 16384;
}

// The strings in the returned `passwd` point into `buf`, so the caller must keep `buf` alive and
// unchanged while it uses them.
std::optional<passwd> findUser(const std::string& name, std::vector<char>& buf) {
  passwd pw{};
  passwd* found = nullptr;
  buf.assign(lookupBufferSize(), 0);
  if (::getpwnam_r(name.c_str(), &pw, buf.data(), buf.size(), &found) == 0 && found) return pw;
  // A name wins over a number, so a user literally named "1000" is found before user ID 1000. At
  // most nine digits, 999999999, keep `std::stoul` from throwing and the value within 32 bits.
  if (allDigits(name) && name.size() < 10 &&
      ::getpwuid_r(static_cast<uid_t>(std::stoul(name)), &pw, buf.data(), buf.size(), &found) == 0 && found)
    return pw;
  return std::nullopt;
}

// Same order as `findUser`, name first and then number. The ID is returned by value, so the buffer
// may be local.
std::optional<gid_t> findGroup(const std::string& name) {
  group gr{};
  group* found = nullptr;
  std::vector<char> buf(lookupBufferSize(), 0);
  if (::getgrnam_r(name.c_str(), &gr, buf.data(), buf.size(), &found) == 0 && found) return found->gr_gid;
  if (allDigits(name) && name.size() < 10 &&
      ::getgrgid_r(static_cast<gid_t>(std::stoul(name)), &gr, buf.data(), buf.size(), &found) == 0 && found)
    return found->gr_gid;
  return std::nullopt;
}

}  // namespace

std::string_view installKindName(InstallKind kind) {
  for (const auto& [name, k] : kKinds)
    if (k == kind) return name;
  return "cert";
}

Result<InstallCopy> parseInstallCopy(std::string_view text) {
  const std::string whole = trim(text);
  // The first "=" ends the kind, so the path itself may contain more of them.
  const size_t eq = whole.find('=');
  if (eq == std::string::npos)
    return fail("install {} is not KIND=PATH (kinds: cert, chain, fullchain, key, bundle)", quote(whole));
  const std::string kindText = toLower(trim(std::string_view(whole).substr(0, eq)));
  const std::string path = trim(std::string_view(whole).substr(eq + 1));
  const auto it = std::find_if(kKinds.begin(), kKinds.end(), [&](const auto& k) { return k.first == kindText; });
  if (it == kKinds.end())
    return fail("install {}: unknown kind {} (kinds: cert, chain, fullchain, key, bundle)", quote(whole),
                quote(kindText));
  // Text that `escapeControl` would change holds characters that must not reach the stored path or
  // a message unescaped.
  if (path.empty() || path.front() != '/' || escapeControl(path) != path)
    return fail("install {}: {} is not an absolute file path", quote(whole), quote(path));
  if (path.back() == '/') return fail("install {}: {} names a directory, not a file", quote(whole), quote(path));
  std::string normal = normalizeAbsolutePath(path);
  // A path without a trailing slash can still normalise to the root, so the result is checked
  // again.
  if (normal == "/") return fail("install {}: {} names a directory, not a file", quote(whole), quote(path));
  return InstallCopy{it->second, std::move(normal)};
}

std::vector<InstallCopy> jobInstallCopies(const JobConfig& job) {
  std::vector<InstallCopy> out;
  for (const auto& text : job.installs.value_or(std::vector<std::string>{}))
    if (auto copy = parseInstallCopy(text)) out.push_back(std::move(*copy));
  return out;
}

Result<InstallOwner> resolveInstallOwner(std::string_view text) {
  const std::string whole = trim(text);
  const size_t colon = whole.find(':');
  // Without a colon `substr` gets `npos` as its length and takes the whole text as the user.
  const std::string user = whole.substr(0, colon);
  if (user.empty() || escapeControl(whole) != whole) return fail("install owner {} is not USER[:GROUP]", quote(whole));
  std::vector<char> buf;
  const auto pw = findUser(user, buf);
  if (!pw) return fail("install owner {}: no such user on this host", quote(user));
  // Starts with the user's primary group; only an explicit group replaces it. "USER:" with nothing
  // after the colon is an error, not a request for that default.
  InstallOwner owner{pw->pw_uid, pw->pw_gid};
  if (colon != std::string::npos) {
    const std::string groupName = whole.substr(colon + 1);
    if (groupName.empty()) return fail("install owner {} is not USER[:GROUP]", quote(whole));
    const auto gid = findGroup(groupName);
    if (!gid) return fail("install owner {}: no such group on this host", quote(groupName));
    owner.gid = *gid;
  }
  return owner;
}

Result<mode_t> parseInstallMode(std::string_view text) {
  const std::string mode = trim(text);
  const bool octal = (mode.size() == 3 || mode.size() == 4) &&
                     std::all_of(mode.begin(), mode.end(), [](char c) { return c >= '0' && c <= '7'; });
  // Base 8 makes "640" and "0640" the same value, 416. The conversion runs only on text already
  // known to be octal, since `std::stoul` throws on others. "1777" has valid digits but exceeds
  // 0777 and fails below.
  const mode_t value = octal ? static_cast<mode_t>(std::stoul(mode, nullptr, 8)) : 0;
  if (!octal || value > 0777) return fail("install mode {} is not an octal mode from 000 to 0777", quote(mode));
  return value;
}

mode_t installModeFor(const JobConfig& job, InstallKind kind) {
  // A stored mode that does not parse falls through to the default for the kind instead of
  // failing.
  if (!trimView(job.installMode).empty())
    if (auto mode = parseInstallMode(job.installMode)) return *mode;
  return installHoldsKey(kind) ? 0640 : 0644;
}

Result<JobInstalls> normalizeJobInstalls(const JobDraft& draft) {
  JobInstalls out;
  // An absent list stays absent, while a given but empty list is stored as empty.
  if (draft.installs) {
    out.installs = std::vector<std::string>{};
    std::vector<std::string> paths;
    for (const auto& text : *draft.installs) {
      auto copy = parseInstallCopy(text);
      if (!copy) return failWrap(std::move(copy).error(), "job {}", draft.name);
      // Compares normalised paths and ignores the kind: "cert=/a" and "key=/a" clash, as both
      // would write the same file.
      if (std::find(paths.begin(), paths.end(), copy->path) != paths.end())
        return fail("job {}: install path {} is given twice", draft.name, quote(copy->path));
      paths.push_back(copy->path);
      out.installs->push_back(fmt::format("{}={}", installKindName(copy->kind), copy->path));
    }
  }
  out.owner = trim(draft.installOwner);
  // The lookup serves only as a check; its IDs are dropped and the trimmed text is stored.
  if (!out.owner.empty())
    if (auto owner = resolveInstallOwner(out.owner); !owner)
      return failWrap(std::move(owner).error(), "job {}", draft.name);
  if (!trimView(draft.installMode).empty()) {
    auto mode = parseInstallMode(draft.installMode);
    if (!mode) return failWrap(std::move(mode).error(), "job {}", draft.name);
    // Pads to four digits, so "640" is stored as "0640".
    out.mode = fmt::format("{:04o}", *mode);
  }
  return out;
}

Result<void> checkInstallsOutsideLego(const JobConfig& job, const std::string& legoPath) {
  // Only an absolute path can be compared with the copies' absolute paths; a blank or relative one
  // leaves the job unchecked.
  if (trimView(legoPath).empty() || legoPath.front() != '/') return {};
  const std::string lego = normalizeAbsolutePath(legoPath);
  for (const auto& copy : jobInstallCopies(job))
    if (pathWithin(copy.path, lego))
      return fail("job {}: install path {} is inside lego's directory {}; install copies elsewhere", job.name,
                  quote(copy.path), quote(lego));
  return {};
}

}  // namespace aw
