/*
 * Builds lookup errors that callers can match either by the specific missing thing or by the
 * generic no-row case.
 */
#include "store/errors.hpp"

namespace aw {

const Sentinel ErrNoRows{"sql: no rows in result set"};
const Sentinel ErrJobNotFound{"job not found"};
const Sentinel ErrEventNotFound{"event not found"};
const Sentinel ErrEventTargetNotFound{"event target not found"};
const Sentinel ErrEventSubscriptionNotFound{"event subscription not found"};
const Sentinel ErrSecretNotFound{"secret not found"};

Error notFound(const Sentinel& sentinel) {
  Error e = wrap(sentinel.text, Error(ErrNoRows));
  // Wrapping already carries ErrNoRows; this makes the specific sentinel match too.
  e.with(sentinel);
  return e;
}

}  // namespace aw
