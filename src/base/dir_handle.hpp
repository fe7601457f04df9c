#pragma once

#include <dirent.h>
#include <memory>

namespace aw {

// Closes a directory stream that `opendir` opened.
struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};

// An owned directory stream, closed once when the owner goes away; empty when
// `opendir` failed, with its reason left in `errno`.
using DirHandle = std::unique_ptr<DIR, DirCloser>;

}  // namespace aw
