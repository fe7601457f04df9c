/*
 * Converts revocation reasons to names and back; parsing compares against the naming function, so
 * both directions share one spelling.
 */
#include "domain/revocation.hpp"

#include "base/strings.hpp"

namespace aw {

namespace {

// Parsing tries only the values listed here, so a new reason has to be added both here and in the
// switch below.
constexpr RevocationReason kReasons[] = {RevocationReason::KeyCompromise, RevocationReason::Superseded,
                                         RevocationReason::CessationOfOperation, RevocationReason::Unspecified};

}  // namespace

std::string_view revocationReasonName(RevocationReason reason) {
  switch (reason) {
    case RevocationReason::Unspecified: return "unspecified";
    case RevocationReason::KeyCompromise: return "keyCompromise";
    case RevocationReason::Superseded: return "superseded";
    case RevocationReason::CessationOfOperation: return "cessationOfOperation";
  }
  return "unspecified";
}

Result<RevocationReason> parseRevocationReason(std::string_view text) {
  const std::string word = toLower(trimView(text));
  // Both sides are lower-cased: "KEYCOMPROMISE" matches, while the number "1" does not.
  for (RevocationReason r : kReasons)
    if (word == toLower(revocationReasonName(r))) return r;
  return fail("invalid revocation reason {} (want keyCompromise, superseded, cessationOfOperation or unspecified)",
              quote(text));
}

}  // namespace aw
