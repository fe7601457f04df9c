#pragma once

#include <string>
#include <vector>

#include "support/temp_dir.hpp"

namespace awtest {

// A fake lego in `dir`/bin/lego for in-process tests. Each call appends its
// arguments (joined by blanks) to fake/lego.calls, its --path value to
// fake/lego.paths, and what it finds under that path to fake/lego.seen as
// "dir:<mode> certificates: <file>:<mode>: ... accounts: <link target>".
// When fake/issue exists it writes a new certificate set for its --filename
// into <--path>/certificates. It prints "progress" on stdout and "warning"
// on stderr, then exits with the next code of fake/lego.exits (one per line,
// consumed per call), else 0.
class FakeLego {
public:
  explicit FakeLego(const TempDir& dir) : m_dir(dir) {
    dir.write("fake/.keep", "");
    dir.write("bin/lego", R"SH(#!/bin/sh
fake=')SH" + dir.path("fake") + R"SH('
echo "$*" >> "$fake/lego.calls"
path=""; name=""; prev=""
for a in "$@"; do
  case "$prev" in --path) path="$a";; --filename) name="$a";; esac
  prev="$a"
done
echo "$path" >> "$fake/lego.paths"
files=$(cd "$path/certificates" 2>/dev/null && stat -c '%n:%a:' * | tr '\n' ' ')
echo "dir:$(stat -c %a "$path") certificates: ${files}accounts: $(readlink "$path/accounts")" >> "$fake/lego.seen"
if [ -f "$fake/issue" ]; then
  mkdir -p "$path/certificates"
  for ext in crt key issuer.crt json; do echo "new $ext" > "$path/certificates/$name.$ext"; done
fi
echo progress
echo warning >&2
code=0
if [ -s "$fake/lego.exits" ]; then
  code=$(head -n 1 "$fake/lego.exits")
  tail -n +2 "$fake/lego.exits" > "$fake/lego.exits.tmp" && mv "$fake/lego.exits.tmp" "$fake/lego.exits"
fi
exit "$code"
)SH",
              0755);
  }

  [[nodiscard]] std::string bin() const { return m_dir.path("bin/lego"); }
  // Exit codes of the coming calls, in order.
  void exits(const std::string& codes) const { m_dir.write("fake/lego.exits", codes); }
  // From now on every call writes a new certificate set.
  void issue() const { m_dir.write("fake/issue", ""); }
  [[nodiscard]] std::vector<std::string> calls() const { return lines("fake/lego.calls"); }
  [[nodiscard]] std::vector<std::string> paths() const { return lines("fake/lego.paths"); }
  [[nodiscard]] std::vector<std::string> seen() const { return lines("fake/lego.seen"); }

private:
  [[nodiscard]] std::vector<std::string> lines(const std::string& rel) const {
    std::vector<std::string> out;
    std::string text = m_dir.read(rel);
    size_t pos = 0;
    while (pos < text.size()) {
      size_t nl = text.find('\n', pos);
      if (nl == std::string::npos) nl = text.size();
      out.push_back(text.substr(pos, nl - pos));
      pos = nl + 1;
    }
    return out;
  }
  const TempDir& m_dir;
};

}  // namespace awtest
