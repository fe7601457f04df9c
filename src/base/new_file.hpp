#pragma once

#include <string>
#include <string_view>
#include <sys/types.h>

#include "base/error.hpp"

namespace aw {

// How publishing a new file ended.
enum class Published { Created, AlreadyThere };

// Creates the file `path` holding `data` with exactly `mode`, all at once: the
// bytes go to a temporary file in the same directory, which is made durable and
// then linked to `path`. link(2) never replaces a name, so when something is
// already at `path` (another process won the race) it is left as it is and the
// result is `AlreadyThere`. The directory must exist. No partial file is ever
// visible at `path`, and the temporary name is removed on every path.
[[nodiscard]] Result<Published> publishNewFile(const std::string& path, std::string_view data, mode_t mode);

}  // namespace aw
