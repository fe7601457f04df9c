#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include <unistd.h>

// What every harness shares: the bound on an input, the text of an input and
// a scratch directory of its own for the parsers that read a file.
namespace awfuzz {

// The longest input a harness looks at: every parser's real inputs are far
// shorter, and a longer one only slows the fuzzer down.
inline constexpr size_t kMaxInput = 64 * 1024;

// The `size` bytes at `data` as text.
inline std::string_view textOf(const uint8_t* data, size_t size) { return {reinterpret_cast<const char*>(data), size}; }

// A directory under the system's temporary directory made once per process
// and removed when the process ends, so that a harness writes nowhere else.
class Scratch {
public:
  Scratch() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "acmewright-fuzz-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) {
      std::perror("mkdtemp");
      std::abort();
    }
    m_path = tmpl;
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  ~Scratch() {
    std::error_code ec;
    std::filesystem::remove_all(m_path, ec);
  }

  // The directory.
  [[nodiscard]] const std::string& path() const { return m_path; }

private:
  std::string m_path;
};

// The scratch directory of this process.
inline const std::string& scratchDir() {
  static const Scratch scratch;
  return scratch.path();
}

// Writes `content` to `rel` below the scratch directory (parents made) and returns its path.
inline std::string writeScratch(const std::string& rel, std::string_view content) {
  std::filesystem::path p = std::filesystem::path(scratchDir()) / rel;
  std::filesystem::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  out.close();
  if (!out) std::abort();
  return p.string();
}

// `text` cut at every line feed; a last line without one counts too.
inline std::vector<std::string> linesOf(std::string_view text) {
  std::vector<std::string> lines;
  while (!text.empty()) {
    size_t end = text.find('\n');
    lines.emplace_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// Line `i` of `lines`, or "" past the end.
inline std::string lineAt(const std::vector<std::string>& lines, size_t i) {
  return i < lines.size() ? lines[i] : std::string();
}

}  // namespace awfuzz

// The entry point every harness defines, libFuzzer's and the corpus driver's.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
