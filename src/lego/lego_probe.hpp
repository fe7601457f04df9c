#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.hpp"
#include "base/error.hpp"
#include "domain/provider.hpp"
#include "lego/lego.hpp"
#include "lego/lego_family.hpp"
#include "sys/process.hpp"

namespace aw {

// How long one question to lego (--help, --version, dnshelp) may take.
inline constexpr std::chrono::milliseconds kLegoProbeTimeout{20'000};
// The most of such an answer that is kept: lego's help is a few KiB.
inline constexpr size_t kMaxLegoProbeOutput = 256 * 1024;

// lego's answer to one question.
struct LegoAnswer {
  ExitStatus status;   // how it ended
  std::string output;  // standard output, then standard error, at most `kMaxLegoProbeOutput` bytes of each
};

// Runs `legoBin` with `args`, the environment inherited and input empty,
// ended with `cancel` when given (see process.hpp), and returns its answer
// whatever its exit status. Fails when lego cannot start or outlives
// `kLegoProbeTimeout` ("lego dnshelp --code x: ...").
[[nodiscard]] Result<LegoAnswer> askLegoAnyStatus(const std::string& legoBin, const std::vector<std::string>& args,
                                                  const std::optional<Context>& cancel = std::nullopt);

// The output of `legoBin` `arg` as `askLegoAnyStatus` gets it; also fails
// when lego exits other than with 0 ("lego --help: exit status 2").
[[nodiscard]] Result<std::string> askLego(const std::string& legoBin, std::string_view arg,
                                          const std::optional<Context>& cancel = std::nullopt);

// The first non-blank line of `legoBin --version`, control characters escaped.
[[nodiscard]] Result<std::string> legoVersionText(const std::string& legoBin,
                                                  const std::optional<Context>& cancel = std::nullopt);

// What the configured lego says of itself.
struct LegoIdentity {
  std::string version;            // the first line of --version, escaped; empty when unknown
  std::string versionError;       // why the version is unknown
  LegoFamilyDetection detection;  // the family, and what told it
  std::string helpError;          // --help was asked and said nothing: why
};

// Asks `legoBin` --version and, only when that names no version, --help (see
// `detectLegoFamily`); a lego that answers neither is taken for the oldest
// family. Fails only when `cancel` ends.
[[nodiscard]] Result<LegoIdentity> identifyLego(const std::string& legoBin,
                                                const std::optional<Context>& cancel = std::nullopt);

// Whether a lego build contains a DNS provider.
enum class LegoProviderState { Present, Missing, Unknown };
// "ok", "missing" or "unknown".
[[nodiscard]] std::string_view legoProviderStateName(LegoProviderState state);

// Whether the lego of `legoBin` contains the DNS provider `provider`, and why
// it is unknown. `lego dnshelp --code <provider>` answering that the provider
// is not supported (Debian's later builds) says it is missing. The program
// file itself decides over dnshelp when it shows which providers were built
// in: Debian 12's 4.9.1 still describes Liquid Web in dnshelp but has no such
// provider.
[[nodiscard]] std::pair<LegoProviderState, std::string> checkLegoProvider(const std::string& legoBin,
                                                                          Provider provider);

// Whether the program file `file` contains DNS provider `provider`, as a Go
// build of lego shows it (the package path of each provider it links,
// ".../providers/dns/<name>.", kept even in a stripped binary); nullopt when
// the file shows no provider at all (a wrapper script) or cannot be read.
[[nodiscard]] std::optional<bool> legoBinaryHasProvider(const std::string& file, Provider provider);

}  // namespace aw
