#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/context.hpp"
#include "base/error.hpp"
#include "lego/lego.hpp"

namespace aw {

// How long one question to lego (--help, --version) may take.
inline constexpr std::chrono::milliseconds kLegoProbeTimeout{20'000};
// The most of such an answer that is kept: lego's help is a few KiB.
inline constexpr size_t kMaxLegoProbeOutput = 256 * 1024;

// The output of `legoBin` `arg` (standard output, then standard error, at
// most `kMaxLegoProbeOutput` bytes of each), with the environment inherited
// and input empty; ended with `cancel` when given (see process.hpp). Fails
// when lego cannot start, outlives `kLegoProbeTimeout` or exits other than
// with 0 ("lego --help: exit status 2").
[[nodiscard]] Result<std::string> askLego(const std::string& legoBin, std::string_view arg,
                                          const std::optional<Context>& cancel = std::nullopt);

// The retry options that `legoBin` accepts, read from its --help text; asked under `cancel` when given.
[[nodiscard]] Result<LegoRetryOptions> probeLegoRetryOptions(const std::string& legoBin,
                                                             const std::optional<Context>& cancel = std::nullopt);

// The first non-blank line of `legoBin --version`, control characters escaped.
[[nodiscard]] Result<std::string> legoVersionText(const std::string& legoBin);

}  // namespace aw
