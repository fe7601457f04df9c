#pragma once

#include <ostream>
#include <string_view>

#include "domain/provider.hpp"
#include "domain/renew_policy.hpp"

// Tests compare the typed fields of records with the words the store and the
// JSON write for them, and see those words when a comparison fails.
namespace aw {

inline bool operator==(LegoAction a, std::string_view word) { return legoActionName(a) == word; }
inline bool operator==(Provider p, std::string_view word) { return providerName(p) == word; }
inline bool operator==(RunOutcomeKind o, std::string_view word) { return runOutcomeName(o) == word; }

inline void PrintTo(LegoAction a, std::ostream* os) { *os << legoActionName(a); }
inline void PrintTo(Provider p, std::ostream* os) { *os << providerName(p); }
inline void PrintTo(RunOutcomeKind o, std::ostream* os) { *os << runOutcomeName(o); }
inline void PrintTo(PostHookOn o, std::ostream* os) { *os << postHookOnName(o); }
inline void PrintTo(RenewWindow w, std::ostream* os) { *os << renewWindowName(w); }

}  // namespace aw
