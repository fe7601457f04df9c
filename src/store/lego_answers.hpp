#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/error.hpp"
#include "store/state_db.hpp"

namespace aw {

// What lego program files said of themselves (`lego_answers`), so that a run
// asks a lego it has asked before no question at all.

// The program file an answer belongs to: its path and what changes whenever
// the file is replaced or rewritten.
struct LegoFileKey {
  std::string path;     // the program file, as the run starts it
  int64_t device = 0;   // st_dev
  int64_t inode = 0;    // st_ino
  int64_t size = 0;     // st_size
  int64_t mtimeNs = 0;  // st_mtim in nanoseconds since the epoch

  bool operator==(const LegoFileKey&) const = default;
};

// What the lego of one program file answered, in the words of its family and of what told it.
struct StoredLegoAnswer {
  std::string version;       // the first line of --version; empty when unknown
  std::string versionError;  // why the version is unknown
  std::string family;        // `legoFamilyName`
  std::string source;        // `legoFamilySourceName`
  std::string helpError;     // --help was asked and said nothing: why
};

// The answer stored for `key.path` when it was given by exactly the file
// `key` describes; nullopt when none was, or the file has changed since.
[[nodiscard]] Result<std::optional<StoredLegoAnswer>> findLegoAnswer(StateDb& state, const LegoFileKey& key);

// Stores `answer` for the file of `key`, in place of any earlier answer for its path.
[[nodiscard]] Result<void> rememberLegoAnswer(StateDb& state, const LegoFileKey& key, const StoredLegoAnswer& answer);

}  // namespace aw
