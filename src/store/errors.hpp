#pragma once

#include "base/error.hpp"

namespace aw {

// The generic "no row matched" error of a single-row lookup.
extern const Sentinel ErrNoRows;
extern const Sentinel ErrJobNotFound;
extern const Sentinel ErrEventNotFound;
extern const Sentinel ErrEventTargetNotFound;
extern const Sentinel ErrEventSubscriptionNotFound;
extern const Sentinel ErrSecretNotFound;

// A not-found error that wraps both `sentinel` and `ErrNoRows`:
// "<sentinel text>: sql: no rows in result set".
[[nodiscard]] Error notFound(const Sentinel& sentinel);

}  // namespace aw
