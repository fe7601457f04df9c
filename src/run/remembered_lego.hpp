#pragma once

#include <optional>
#include <string>

#include "base/context.hpp"
#include "base/error.hpp"
#include "lego/lego_probe.hpp"
#include "store/lego_answers.hpp"
#include "store/state_db.hpp"

namespace aw {

// The program file `legoBin` starts (looked up in PATH like the run does) and
// what identifies its contents; nullopt when there is no such file.
[[nodiscard]] std::optional<LegoFileKey> legoFileKey(const std::string& legoBin);

// What `legoBin` says of itself, as `identifyLego` asks it, but asked only
// once per program file: the answer is kept in `state` with the file's path,
// device, inode, size and modification time, and a later call finds it there
// while those stay the same. A lego that told neither its version nor its
// family is not remembered, so it is asked again by the next run. When the
// file cannot be examined, or the answer neither read nor stored, it is
// asked as if nothing were kept. Fails only when `cancel` ends.
[[nodiscard]] Result<LegoIdentity> identifyLegoRemembered(StateDb& state, const std::string& legoBin,
                                                          const std::optional<Context>& cancel = std::nullopt);

}  // namespace aw
