#include "run/remembered_lego.hpp"

#include <sys/stat.h>

#include <array>

#include "sys/process.hpp"

namespace aw {

namespace {

constexpr std::array kFamilies = {LegoFamily::V4Before419, LegoFamily::V4From419, LegoFamily::V5};
constexpr std::array kSources = {LegoFamilySource::Version, LegoFamilySource::Help};

// The identity of a stored answer; nullopt when its words name no family or
// no source that decides (a row of another release of the program).
std::optional<LegoIdentity> identityOf(const StoredLegoAnswer& stored) {
  LegoIdentity out{stored.version, stored.versionError, {}, stored.helpError};
  bool family = false, source = false;
  for (LegoFamily f : kFamilies)
    if (legoFamilyName(f) == stored.family) {
      out.detection.family = f;
      family = true;
    }
  for (LegoFamilySource s : kSources)
    if (legoFamilySourceName(s) == stored.source) {
      out.detection.source = s;
      source = true;
    }
  if (!family || !source) return std::nullopt;
  return out;
}

}  // namespace

std::optional<LegoFileKey> legoFileKey(const std::string& legoBin) {
  auto file = lookPath(legoBin);
  if (!file) return std::nullopt;
  struct stat st {};
  if (::stat(file->c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return LegoFileKey{*file, static_cast<int64_t>(st.st_dev), static_cast<int64_t>(st.st_ino),
                     static_cast<int64_t>(st.st_size),
                     static_cast<int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

Result<LegoIdentity> identifyLegoRemembered(StateDb& state, const std::string& legoBin,
                                            const std::optional<Context>& cancel) {
  auto key = legoFileKey(legoBin);
  if (key) {
    if (auto stored = findLegoAnswer(state, *key); stored && *stored) {
      if (auto identity = identityOf(**stored)) return *identity;
    }
  }
  TRY_ASSIGN(LegoIdentity identity, identifyLego(legoBin, cancel));
  if (!key || identity.detection.source == LegoFamilySource::Assumed) return identity;
  // The file may have been replaced while it answered: what it said then
  // belongs to the file as it is found now only when nothing changed.
  if (legoFileKey(legoBin) != key) return identity;
  (void)rememberLegoAnswer(
      state, *key,
      StoredLegoAnswer{identity.version, identity.versionError, std::string(legoFamilyName(identity.detection.family)),
                       std::string(legoFamilySourceName(identity.detection.source)), identity.helpError});
  return identity;
}

}  // namespace aw
