#include <gtest/gtest.h>

#include "cli/run_fixtures.hpp"
#include "cli/sandbox.hpp"

namespace awtest {
namespace {

// A PATH that is set but empty means what an unset one does: the system's
// default path, never the current directory, for a run and for doctor alike.
class EmptyPath : public RunSandbox {};

TEST_F(EmptyPath, ABareLegoNameIsNeverStartedFromTheCurrentDirectory) {
  sb.write("cwd/aw-test-lego", "#!/bin/sh\necho ran >> \"$AW_SANDBOX/fake/cwd-lego\"\n", 0755);
  sb.global["lego_bin"] = "aw-test-lego";
  sb.writeConfig();
  addJob(httpRunJob("web", {"web.example.org"}));
  // The unset case is RunSandbox.WithoutPathTheCurrentDirectoryIsNeverSearched.
  RunOptions emptyPath{.env = {{"PATH", ""}}, .cwd = sb.path("cwd")};
  auto doctor = sb.run({"doctor"}, emptyPath);
  ASSERT_EQ(doctor.status, 0) << doctor.err;
  EXPECT_NE(doctor.out.find("lego_bin: missing (aw-test-lego)\n"), std::string::npos) << doctor.out;

  auto r = sb.run({"issue", "web"}, emptyPath);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "execution failed: start aw-test-lego: no such file or directory\n");
  EXPECT_EQ(sb.read("fake/cwd-lego"), "");
}

}  // namespace
}  // namespace awtest
