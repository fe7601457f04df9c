// lego's account registrations: each input line is a path below the lego
// directory ("accounts/<server>/<email>/account.json", "keys/..."), made as a
// directory tree with the line's last word a file, then listed, looked up and
// deleted as `accounts` and a run do.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "lego/accounts.hpp"
#include "fuzz/fuzz_support.hpp"

namespace {

// The words of `line` between slashes, each one a name a directory may have.
std::vector<std::string> namesOf(const std::string& line) {
  std::vector<std::string> names;
  size_t start = 0;
  while (start <= line.size()) {
    size_t end = line.find('/', start);
    if (end == std::string::npos) end = line.size();
    std::string name = line.substr(start, end - start);
    if (name.empty() || name == "." || name == ".." || name.find('\0') != std::string::npos) return {};
    names.push_back(name);
    start = end + 1;
  }
  return names;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > awfuzz::kMaxInput) return 0;
  std::string lego = awfuzz::scratchDir() + "/lego";
  std::error_code ec;
  std::filesystem::remove_all(lego, ec);
  std::filesystem::create_directories(lego, ec);
  // A bounded tree: each line makes at most a few directories and one file.
  std::vector<std::string> lines = awfuzz::linesOf(awfuzz::textOf(data, size));
  if (lines.size() > 64) lines.resize(64);
  std::string server;
  std::string email;
  for (const auto& line : lines) {
    std::vector<std::string> names = namesOf(line);
    if (names.empty() || names.size() > 6) continue;
    std::filesystem::path file = lego;
    for (const auto& name : names) file /= name;
    std::filesystem::create_directories(file.parent_path(), ec);
    if (ec) continue;
    // A line naming a directory an earlier line made writes nothing.
    std::ofstream(file) << "{}";
    if (server.empty() && names.size() >= 3 && names[0] == "accounts") {
      server = names[1];
      email = names[2];
    }
  }
  (void)aw::listAcmeAccounts(lego);
  (void)aw::acmeAccountExists(lego, server, email);
  auto dir = aw::findAcmeAccount(lego, server, email);
  if (dir && *dir) (void)aw::accountKeyOnlyInLego4Layout(**dir, email);
  (void)aw::deleteAcmeAccount(lego, email);
  return 0;
}
