#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "domain/provider.hpp"
#include "domain/secret.hpp"

namespace aw {

// The DNS codes that `lego dnshelp` lists after "All DNS codes:", in its
// order; empty when the text lists none.
[[nodiscard]] std::vector<std::string> parseLegoDnsCodes(std::string_view helpText);

// The DNS codes the lego of `legoBin` has (`lego dnshelp`). Fails when lego
// cannot be asked or lists none.
[[nodiscard]] Result<std::vector<std::string>> legoDnsCodes(const std::string& legoBin);

// One variable that lego's help names for a DNS provider.
struct LegoProviderVariable {
  std::string name;         // "RFC2136_TSIG_SECRET"
  std::string description;  // lego's words, control characters escaped
  bool credential = false;  // listed under "Credentials" rather than "Additional Configuration"

  bool operator==(const LegoProviderVariable&) const = default;
};

// The variables of `lego dnshelp --code CODE`'s text `helpText`: each
// `- "VAR": text` line of its "Credentials:" and "Additional Configuration:"
// sections, in its order.
[[nodiscard]] std::vector<LegoProviderVariable> parseLegoProviderVariables(std::string_view helpText);

// The variables the lego of `legoBin` names for its DNS provider `code`.
// Fails when lego cannot be asked, does not know the code or names none.
[[nodiscard]] Result<std::vector<LegoProviderVariable>> legoProviderVariables(const std::string& legoBin,
                                                                              std::string_view code);

// The variable among `vars` that takes the provider's propagation time-out
// ("<PREFIX>_PROPAGATION_TIMEOUT"); empty when lego names none.
[[nodiscard]] std::string legoPropagationTimeoutVarOf(const std::vector<LegoProviderVariable>& vars);

// Whether a job of `provider` may be stored with the lego of `legoBin`: any
// provider but a lego DNS code passes; a code that lego's list of DNS codes
// lacks fails with "unsupported provider %q: not a DNS provider of lego at
// PATH (lego dnshelp lists them)". A lego that cannot be asked lets it pass
// (doctor reports that lego); `typed` is the provider word as the user gave it.
[[nodiscard]] Result<void> checkProviderForStore(const std::string& legoBin, const Provider& provider,
                                                 std::string_view typed);

// The variables lego names for the lego DNS provider `code`, as entries of
// the secret catalogue: provider `code`, name and variable the same, lego's
// description.
[[nodiscard]] std::vector<SecretDefinition> legoSecretDefinitions(std::string_view code,
                                                                  const std::vector<LegoProviderVariable>& vars);

// Whether the secret `ref` of a lego DNS provider may be stored with the lego
// of `legoBin`: a variable that lego's help for the provider does not name
// fails with "unsupported secret %s/%s: lego at PATH names no such variable
// (lego dnshelp --code %s)"; a lego that cannot be asked lets it pass.
[[nodiscard]] Result<void> checkSecretForLego(const std::string& legoBin, const SecretRef& ref);

}  // namespace aw
