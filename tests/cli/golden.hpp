#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>

namespace awtest {

// The unit files the program writes, kept whole under tests/cli/golden/, one
// file per kind of unit: job.service and job.timer (the jobs web and dns of
// systemd_test's Generate sandbox), events-flush.service, events-flush.timer
// and check.timer. A value that changes from run to run stands there as a
// placeholder: @SANDBOX@ for the sandbox directory, @LOCKDIR@ for the
// directory of its run lock (`Sandbox::lockDir`), @BINARY@ for the built
// binary.
//
// To refresh a golden file after an intended change of a unit's text, run the
// failing test: it keeps its sandbox and prints "kept test directory DIR".
// Copy the unit the program wrote there over the golden file with the values
// put back as placeholders (BINARY being the path of the built binary, LOCKDIR
// the lock_file's directory in DIR/config.json), for example
//   sed -e "s|LOCKDIR|@LOCKDIR@|g" -e "s|DIR|@SANDBOX@|g" -e "s|BINARY|@BINARY@|g"
//     DIR/units/acmewright-web.service >tests/cli/golden/job.service   (one command line)
// and read the diff of the golden file before committing it.

// The text of tests/cli/golden/`name` with each placeholder of `values` replaced by its value.
inline std::string golden(const std::string& name, const std::map<std::string, std::string>& values = {}) {
  const std::string path = std::string(ACMEWRIGHT_GOLDEN_DIR) + "/" + name;
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in) << "missing golden file " << path;
  std::ostringstream read;
  read << in.rdbuf();
  std::string text = read.str();
  for (const auto& [placeholder, value] : values)
    for (size_t at = text.find(placeholder); at != std::string::npos; at = text.find(placeholder, at + value.size()))
      text.replace(at, placeholder.size(), value);
  return text;
}

}  // namespace awtest
