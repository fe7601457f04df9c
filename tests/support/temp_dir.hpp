#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace awtest {

// A fresh temporary directory for one test, removed afterwards unless the
// test failed (then its path is printed so the state can be inspected).
class TempDir {
public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "acmewright-test-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    m_path = tmpl;
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir() {
    if (::testing::Test::HasFailure()) {
      std::cerr << "kept test directory " << m_path << "\n";
      return;
    }
    std::error_code ec;
    std::filesystem::remove_all(m_path, ec);
  }

  [[nodiscard]] const std::string& path() const { return m_path; }
  // `rel` below the directory.
  [[nodiscard]] std::string path(const std::string& rel) const { return m_path + "/" + rel; }

  // Writes `content` to `rel` (parents created) with `mode`.
  void write(const std::string& rel, const std::string& content, mode_t mode = 0644) const {
    std::filesystem::create_directories(std::filesystem::path(path(rel)).parent_path());
    std::ofstream(path(rel), std::ios::binary | std::ios::trunc) << content;
    ::chmod(path(rel).c_str(), mode);
  }

  // The content of `rel`, or "" when it cannot be read.
  [[nodiscard]] std::string read(const std::string& rel) const { return readFile(path(rel)); }

  static std::string readFile(const std::string& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

private:
  std::string m_path;
};

// The permission bits of `p`, or -1 when it does not exist.
inline int fileMode(const std::string& p) {
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0) return -1;
  return static_cast<int>(st.st_mode & 07777);
}

}  // namespace awtest
