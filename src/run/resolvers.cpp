/*
 * Works out which DNS servers a job hands to lego, by running the external dig program and reading
 * its output. A job's own entries win; without them, discovery walks from the full name to shorter
 * suffixes, asks the public resolvers for the name servers of each and turns those names into IPv4
 * addresses. A dig that fails counts as no answer, so discovery falls back to the public list
 * instead of failing. Both routes end in one normalised, deduplicated and sorted list.
 */
#include "run/resolvers.hpp"

#include <algorithm>
#include <arpa/inet.h>
#include <optional>
#include <set>

#include "sys/env.hpp"
#include "sys/process.hpp"
#include "base/strings.hpp"
#include "domain/job_rules.hpp"

namespace aw {

namespace {

// What one dig run may take: dig gives up on a server after two tries of two
// seconds each; the deadline ends a dig that hangs anyway.
constexpr std::string_view kDigTime = "+time=2";
constexpr std::string_view kDigTries = "+tries=2";
constexpr std::chrono::seconds kDigDeadline{15};

// The answer lines of `dig +short +time=2 +tries=2 <type> <name> @<server>`,
// or nullopt when dig could not run, failed or ran out of time. Never through
// a shell, standard error dropped, the process environment without any
// stored secret, ended with `cancel` when given.
std::optional<std::vector<std::string>> dig(const std::string& digPath, std::string_view type, const std::string& name,
                                            const std::string& server, const std::optional<Context>& cancel) {
  ProcessSpec spec;
  // Each argument is its own element, so nothing in `name` can split into further arguments. The
  // server must come without a port, because dig takes what follows "@" as a plain host or
  // address.
  spec.argv = {digPath, "+short", std::string(kDigTime), std::string(kDigTries), std::string(type), name, "@" + server};
  spec.env = childEnvironment();
  spec.ownProcessGroup = true;
  spec.dieWithParent = true;
  spec.timeout = kDigDeadline;
  spec.cancel = cancel;
  auto out = runProcess(spec);
  if (!out || !out->status.success()) return std::nullopt;
  std::vector<std::string> lines;
  std::string_view rest = out->out;
  while (!rest.empty()) {
    auto nl = rest.find('\n');
    lines.emplace_back(rest.substr(0, nl));
    // The last line counts even without a newline, and a final newline adds no empty line: both
    // "a\nb" and "a\nb\n" give "a" and "b".
    if (nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
  }
  return lines;
}

bool isIpv4(const std::string& s) {
  in_addr a{};
  return ::inet_pton(AF_INET, s.c_str(), &a) == 1;
}

// The dotted-decimal IPv4 form of the address `s` (IPv4, or IPv4-mapped IPv6), if it has one.
std::optional<std::string> ipv4Form(const std::string& s) {
  if (isIpv4(s)) {
    in_addr a{};
    (void)::inet_pton(AF_INET, s.c_str(), &a);
    char buf[INET_ADDRSTRLEN];
    // inet_ntop returns null only for an unknown family or a short buffer; neither can happen
    // here, so building the string from its result is sound.
    return std::string(::inet_ntop(AF_INET, &a, buf, sizeof buf));
  }
  in6_addr a6{};
  if (::inet_pton(AF_INET6, s.c_str(), &a6) != 1 || !IN6_IS_ADDR_V4MAPPED(&a6)) return std::nullopt;
  in_addr a{};
  std::copy(a6.s6_addr + 12, a6.s6_addr + 16, reinterpret_cast<unsigned char*>(&a));
  char buf[INET_ADDRSTRLEN];
  return std::string(::inet_ntop(AF_INET, &a, buf, sizeof buf));
}

bool isIp(const std::string& s) {
  in6_addr a6{};
  return isIpv4(s) || ::inet_pton(AF_INET6, s.c_str(), &a6) == 1;
}

// Splits "host:port" or "[host]:port" like a network address; nullopt when it has no such form.
std::optional<std::string> splitHost(std::string_view entry) {
  if (entry.starts_with('[')) {
    auto close = entry.find(']');
    // The bracket must be followed by a colon: "[2001:db8::1]:53" gives "2001:db8::1", while
    // "[2001:db8::1]" alone has no port part and gives nullopt.
    if (close == std::string_view::npos || close + 1 >= entry.size() || entry[close + 1] != ':') return std::nullopt;
    std::string_view host = entry.substr(1, close - 1);
    if (host.find('[') != std::string_view::npos) return std::nullopt;
    if (entry.substr(close + 2).find_first_of("[]:") != std::string_view::npos) return std::nullopt;
    return std::string(host);
  }
  auto colon = entry.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view host = entry.substr(0, colon);
  // A colon left of the last one means a bare IPv6 address, where host and port cannot be told
  // apart, so "2001:db8::1" gives nullopt.
  if (host.find_first_of("[]:") != std::string_view::npos) return std::nullopt;
  if (entry.substr(colon + 1).find_first_of("[]") != std::string_view::npos) return std::nullopt;
  return std::string(host);
}

}  // namespace

const std::vector<std::string>& publicResolvers() {
  // Built once, on the first call, and kept until the program ends, so the returned reference
  // stays valid for callers.
  static const std::vector<std::string> list{"8.8.8.8:53", "8.8.4.4:53",        "1.1.1.1:53",
                                             "1.0.0.1:53", "208.67.222.222:53", "208.67.220.220:53"};
  return list;
}

Result<std::string> baseDomain(std::string_view domain) {
  std::string_view d = trimView(domain);
  // Dropped before the search for a dot, so "*.com" is refused as "com" instead of passing on the
  // dot of its wildcard.
  if (d.starts_with("*.")) d.remove_prefix(2);
  if (d.find('.') == std::string_view::npos) return fail("invalid apex domain {}", quote(domain));
  if (d.ends_with('.')) d.remove_suffix(1);
  return std::string(d);
}

std::vector<std::string> resolverHosts(const std::vector<std::string>& entries) {
  // Each entry yields exactly one host, in the order given; one that has neither a host:port form
  // nor a ":53" ending passes unchanged.
  std::vector<std::string> out;
  out.reserve(entries.size());
  for (const auto& e : entries) {
    if (auto host = splitHost(e)) out.push_back(*host);
    else if (e.ends_with(":53")) out.push_back(e.substr(0, e.size() - 3));
    else out.push_back(e);
  }
  return out;
}

std::vector<std::string> nsSearchDomains(std::string_view name) {
  std::string_view n = trimChars(trimView(name), ".");
  // The labels are views into `name` and are valid only during this call; the zones returned are
  // copies.
  std::vector<std::string_view> labels;
  size_t start = 0;
  for (;;) {
    auto dot = n.find('.', start);
    labels.push_back(n.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  std::vector<std::string> out;
  if (labels.size() < 2) return out;
  // The bound keeps at least two labels in each zone: "a.b.example.com" gives itself,
  // "b.example.com" and "example.com", but not "com".
  for (size_t i = 0; i + 2 <= labels.size(); ++i) {
    std::string zone;
    for (size_t k = i; k < labels.size(); ++k) {
      if (k > i) zone += '.';
      zone += labels[k];
    }
    out.push_back(std::move(zone));
  }
  return out;
}

std::vector<std::string> queryNs(const std::string& zone, const std::vector<std::string>& servers,
                                 const std::optional<Context>& cancel) {
  auto digPath = lookPath("dig");
  std::vector<std::string> names;
  if (!digPath) return names;
  std::set<std::string> seen;
  for (const auto& server : servers) {
    auto lines = dig(*digPath, "NS", zone, server, cancel);
    if (!lines) continue;
    for (const auto& line : *lines) {
      std::string ns = toLower(trimChars(trimView(line), "."));
      // Skips blank lines, addresses where a name is expected, and names already seen. Case and
      // outer dots are gone by now, so "NS1.example.com." and "ns1.example.com" count as one.
      if (ns.empty() || isIp(ns) || !seen.insert(ns).second) continue;
      names.push_back(std::move(ns));
    }
    // The first server that gives a usable name ends the search, so answers of different servers
    // are not mixed. One that fails or names nothing passes the question to the next.
    if (!names.empty()) break;
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> resolveNsAddresses(const std::vector<std::string>& names,
                                            const std::vector<std::string>& servers,
                                            const std::optional<Context>& cancel) {
  std::vector<std::string> out;
  auto digPath = lookPath("dig");
  if (!digPath) return out;
  std::set<std::string> seen;
  for (const auto& name : names) {
    for (const auto& server : servers) {
      auto lines = dig(*digPath, "A", name, server, cancel);
      if (!lines) continue;
      for (const auto& line : *lines) {
        // For an alias, dig +short also prints the target's name before the address; such lines
        // have no IPv4 form and are skipped.
        auto v4 = ipv4Form(trim(line));
        if (!v4) continue;
        std::string entry = *v4 + ":53";
        if (seen.insert(entry).second) out.push_back(std::move(entry));
      }
      if (!out.empty()) break;
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<std::string> discoverResolvers(std::string_view name, const std::optional<Context>& cancel) {
  // Without dig each lookup below would come back empty, so the public list is returned at once.
  if (!lookPath("dig")) return publicResolvers();
  auto servers = resolverHosts(publicResolvers());
  for (const auto& zone : nsSearchDomains(name)) {
    auto ns = queryNs(zone, servers, cancel);
    if (ns.empty()) continue;
    auto addrs = resolveNsAddresses(ns, servers, cancel);
    // The zone has name servers but no IPv4 address was found for them, so their names stand in,
    // leaving lego to resolve them. The walk ends here either way; a shorter zone is not tried.
    if (addrs.empty()) {
      for (const auto& n : ns) addrs.push_back(n + ":53");
    }
    return addrs;
  }
  return publicResolvers();
}

std::vector<std::string> dedupeAndSort(const std::vector<std::string>& entries) {
  std::vector<std::string> out;
  std::set<std::string> seen;
  for (const auto& e : entries) {
    std::string r = normalizeResolver(e);
    // The set stores its own copy of `r`, so the string can be moved into `out` afterwards.
    if (seen.insert(r).second) out.push_back(std::move(r));
  }
  std::sort(out.begin(), out.end());
  return out;
}

Result<std::vector<std::string>> resolversForJob(const std::vector<std::string>& configured,
                                                 std::string_view firstDomain, const std::optional<Context>& cancel) {
  std::vector<std::string> list;
  // Blank entries are dropped before the test for an empty list, so a setting of blanks alone
  // starts discovery like an absent one.
  for (const auto& r : configured)
    if (!trimView(r).empty()) list.push_back(normalizeResolver(r));
  if (list.empty()) {
    // Needed for discovery alone: a job with configured resolvers does not fail here on a domain
    // without a dot.
    TRY_ASSIGN(std::string base, baseDomain(firstDomain));
    list = discoverResolvers(base, cancel);
  }
  return dedupeAndSort(list);
}

}  // namespace aw
