#pragma once

#include <string>
#include <vector>

#include "support/temp_dir.hpp"

namespace awtest {

// The sandbox's fake lego (tests/cli/fakes/lego) for in-process tests: `dir`/bin/lego
// starts it with `dir` as its sandbox, so each call appends its arguments to
// fake/lego.calls, its --path value to fake/lego.paths and what it finds under
// that path to fake/lego.layout ("dir:<mode> certificates: <file>:<mode>: ...
// accounts: <link target>"). After `issue()` it writes a new certificate set
// ("fake crt", "fake key", ...) for its --filename into <--path>/certificates.
// Asked only "--help" or "--version" it records the word in fake/lego.probes
// (not among the calls) and answers as a lego 4.22.2 that knows the newer
// retry options, or with the texts given to `help` and `version`.
// It prints "progress" on stdout and "warning" on stderr, then exits with the
// next code of fake/lego.exits (one per line, consumed per call), else 0.
class FakeLego {
public:
  explicit FakeLego(const TempDir& dir) : m_dir(dir) {
    dir.write("fake/.keep", "");
    writeProgram();
  }

  [[nodiscard]] std::string bin() const { return m_dir.path("bin/lego"); }
  // Exit codes of the coming calls, in order.
  void exits(const std::string& codes) const { m_dir.write("fake/lego.exits", codes); }
  // From now on every call writes a new certificate set.
  void issue() const { m_dir.write("fake/issue", ""); }
  // From now on --help prints `text`, the help of some lego release.
  // A run remembers what a lego program file said of itself, so the program
  // is rewritten too, as a lego that answers otherwise is another file.
  void help(const std::string& text) const {
    m_dir.write("fake/lego.help", text);
    writeProgram();
  }
  // From now on --version prints `text` ("lego version dev linux/amd64" leaves the family to --help).
  void version(const std::string& text) const {
    m_dir.write("fake/lego.version", text);
    writeProgram();
  }
  // The --help and --version questions asked so far, in order.
  [[nodiscard]] std::vector<std::string> probes() const { return lines("fake/lego.probes"); }
  [[nodiscard]] std::vector<std::string> calls() const { return lines("fake/lego.calls"); }
  [[nodiscard]] std::vector<std::string> paths() const { return lines("fake/lego.paths"); }
  [[nodiscard]] std::vector<std::string> seen() const { return lines("fake/lego.layout"); }

private:
  // bin/lego, with a line that changes whenever its answers do.
  void writeProgram() const {
    m_dir.write("bin/lego",
                "#!/bin/sh\n# answers " + std::to_string(m_generation++) + "\nAW_SANDBOX='" + m_dir.path("") +
                    "' FAKE_LEGO_STDOUT=progress FAKE_LEGO_STDERR=warning "
                    "FAKE_LEGO_ISSUE= FAKE_LEGO_SLEEP= FAKE_LEGO_EXIT= exec '" ACMEWRIGHT_FAKES_DIR "/lego' \"$@\"\n",
                0755);
  }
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
  mutable int m_generation = 0;
};

}  // namespace awtest
