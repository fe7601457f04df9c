#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "base/error.hpp"

namespace aw {

// How long a returned line may be.
struct LineLimit {
  size_t maxBytes = 0;  // the most bytes kept of one line; 0: no limit
  std::string marker;   // put after the kept bytes of a line that was cut
};

// The last `count` lines of the regular file at `path`, read from its end:
// the text without the carriage returns and line feeds that end it, cut to
// its last `count` line-feed separated lines, plus one line feed; empty when
// nothing is left. The result equals cutting the whole file in memory, but
// only the returned lines and a fixed-size buffer are read. Anything but a
// regular file (a FIFO, a device) is refused without reading it. A `count`
// of 0 gives the whole text.
[[nodiscard]] Result<std::string> readLastLines(const std::string& path, size_t count);

// The same lines as `readLastLines(path, count)`, each longer than
// `limit.maxBytes` cut to its first `limit.maxBytes` bytes followed by
// `limit.marker`; what is kept in memory is bounded by `count` and the limit,
// whatever the length of the file's lines.
[[nodiscard]] Result<std::string> readLastLines(const std::string& path, size_t count, const LineLimit& limit);

// The last `count` lines (all when `count` is 0) of the regular file at
// `path` for which `keep` holds, each cut as `limit` says before `keep` sees
// it, joined and ended by line feeds; empty when none is kept. The whole file
// is read once from its start; what is kept in memory is bounded by `count`
// and the limit.
[[nodiscard]] Result<std::string> readLastLinesWhere(const std::string& path, size_t count, const LineLimit& limit,
                                                     const std::function<bool(std::string_view)>& keep);

}  // namespace aw
