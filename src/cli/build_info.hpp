#pragma once

#include <string_view>

namespace aw {

// The project version this binary was built as ("0.1.0").
[[nodiscard]] std::string_view buildVersion();
// The source revision it was built from (`git describe --always --dirty`), or "unknown".
[[nodiscard]] std::string_view buildRevision();
// Where the installation puts the binary: the default that generated units start.
[[nodiscard]] std::string_view installedBinaryPath();

}  // namespace aw
