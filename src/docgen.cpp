// Writes the documents generated from the command tree at build time: the
// manual page and the shell completion scripts. Not installed.
//
//   acmewright_docgen man <out> <version> <date> <doc-dir>
//   acmewright_docgen completion <bash|zsh|fish> <out>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>

#include "cli/commands.hpp"
#include "cli/manual.hpp"
#include "config/config.hpp"

namespace {

int writeFile(const std::string& path, const std::string& text) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << text;
  f.close();
  if (!f) {
    std::cerr << "acmewright_docgen: cannot write " << path << "\n";
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // The manual lists the built-in defaults: a variable set where the build
  // runs must not stand in for one.
  if (auto resolved = aw::resolveSettings(aw::ConfigFile{}))
    for (const auto& o : resolved->origins)
      if (!o.variable.empty()) ::unsetenv(std::string(o.variable).c_str());
  aw::AppOptions opts;
  auto root = aw::newRootCommand(opts);
  std::string kind = argc > 1 ? argv[1] : "";
  if (kind == "man" && argc == 6) return writeFile(argv[2], aw::manPage(*root, {argv[3], argv[4], argv[5]}));
  if (kind == "completion" && argc == 4) {
    auto script = aw::jobCompletionScript(*root, argv[2]);
    if (!script) {
      std::cerr << "acmewright_docgen: " << script.error().text() << "\n";
      return 1;
    }
    return writeFile(argv[3], *script);
  }
  std::cerr << "usage: acmewright_docgen man <out> <version> <date> <doc-dir> | completion <shell> <out>\n";
  return 2;
}
