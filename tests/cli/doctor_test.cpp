#include <gtest/gtest.h>
#include <sys/stat.h>

#include "cli/sandbox.hpp"

namespace awtest {
namespace {

TEST(Doctor, ReportsEachLineOnAFreshStore) {
  Sandbox sb;
  auto r = sb.run({"doctor"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "config: " + sb.configPath() + "\nstate_db: " + sb.statePath() + "\nlego_bin: ok (" +
                       sb.path("fakebin/lego") + ")\njobs: 0\nevents: local spool\n");
  EXPECT_EQ(r.err, "");
}

}  // namespace
}  // namespace awtest
