#pragma once

#include <cstddef>
#include <string>

#include "base/error.hpp"

namespace aw {

// The last `count` lines of the regular file at `path`, read from its end:
// the text without the carriage returns and line feeds that end it, cut to
// its last `count` line-feed separated lines, plus one line feed; empty when
// nothing is left. The result equals cutting the whole file in memory, but
// only the returned lines and a fixed-size buffer are read. Anything but a
// regular file (a FIFO, a device) is refused without reading it. A `count`
// of 0 gives the whole text.
[[nodiscard]] Result<std::string> readLastLines(const std::string& path, size_t count);

}  // namespace aw
