#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.hpp"
#include "base/error.hpp"

namespace aw {

// The public resolvers, primary then secondary of Google Public DNS,
// Cloudflare and OpenDNS, each with ":53": the last resort of discovery and,
// without ports, the servers that dig asks.
[[nodiscard]] const std::vector<std::string>& publicResolvers();

// The name discovery starts from: `domain` trimmed, without a leading "*." and
// one trailing "."; fails with "invalid apex domain %q" when it has no ".".
[[nodiscard]] Result<std::string> baseDomain(std::string_view domain);

// The DNS resolvers for `name`: the IPv4 addresses (":53") of the name servers
// of the longest candidate zone that has any, else those servers' names with
// ":53", else a copy of the public list. Never empty, never fails. Every dig
// runs under `cancel` when given.
[[nodiscard]] std::vector<std::string> discoverResolvers(std::string_view name,
                                                         const std::optional<Context>& cancel = std::nullopt);

// The host parts of the host:port `entries` (brackets of IPv6 hosts dropped).
[[nodiscard]] std::vector<std::string> resolverHosts(const std::vector<std::string>& entries);

// Every suffix of two or more labels of `name` (trimmed, dots at both ends removed), longest first.
[[nodiscard]] std::vector<std::string> nsSearchDomains(std::string_view name);

// The name servers of `zone` from the first of `servers` that names any, lower
// case, without dots at the ends, sorted; empty when none does. Every dig runs under `cancel` when given.
[[nodiscard]] std::vector<std::string> queryNs(const std::string& zone, const std::vector<std::string>& servers,
                                               const std::optional<Context>& cancel = std::nullopt);

// The IPv4 addresses (as "a.b.c.d:53") of the name servers `names`, asked at
// `servers` until one answers for each name; deduplicated and sorted. Every dig runs under `cancel` when given.
[[nodiscard]] std::vector<std::string> resolveNsAddresses(const std::vector<std::string>& names,
                                                          const std::vector<std::string>& servers,
                                                          const std::optional<Context>& cancel = std::nullopt);

// `entries` through `normalizeResolver`, later duplicates dropped, sorted by bytes.
[[nodiscard]] std::vector<std::string> dedupeAndSort(const std::vector<std::string>& entries);

// The resolvers a DNS job hands to lego: its non-blank `configured` entries,
// or when there are none, those discovered from `baseDomain` of `firstDomain`;
// either through `dedupeAndSort`. Fails only with `baseDomain`'s failure.
// Discovery's dig runs under `cancel` when given.
[[nodiscard]] Result<std::vector<std::string>> resolversForJob(const std::vector<std::string>& configured,
                                                               std::string_view firstDomain,
                                                               const std::optional<Context>& cancel = std::nullopt);

}  // namespace aw
