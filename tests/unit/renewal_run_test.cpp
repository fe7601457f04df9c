/*
 * Checks how error output and argument lists steer a repeated lego renewal. One test feeds CA
 * error texts to the refusal check, then rewrites arguments for a retry without replacement; the
 * other rewrites them so that lego renews whatever time is left. Both compare whole argument
 * vectors, so the position of a flag counts as well as its presence.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lego/forced_renewal.hpp"
#include "lego/lego_family.hpp"
#include "lego/replacement_refusal.hpp"

namespace awtest {
namespace {

TEST(ReplacementRefusal, TheTwoTextsAndTheRetryArgumentsOfEachFamily) {
  struct Case {
    std::string output;
    bool refused;
  };
  // A refusal is known by either of two texts: the alreadyReplaced error type or the full sentence
  // about the requester account. That sentence cut short gives false, so a part of it is not
  // enough.
  const std::vector<Case> cases = {
      {R"(acme: error: 409 :: POST :: https://ca/order :: urn:ietf:params:acme:error:alreadyReplaced :: ...)", true},
      {"acme: error: 403 :: urn:ietf:params:acme:error:unauthorized :: requester account did not request the "
       "certificate being replaced by this order",
       true},
      {"acme: error: 400 :: urn:ietf:params:acme:error:malformed :: bad replaces", false},
      {"requester account did not request the certificate", false},  // cut short
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(aw::isReplacementRefusal(c.output), c.refused) << c.output;

  using aw::LegoFamily;
  struct ArgsCase {
    LegoFamily family;
    std::vector<std::string> args;
    std::vector<std::string> want;
  };
  // An --ari-enable in the list is taken out and nothing replaces it, even for V4From419. Without
  // one, V4From419 and V5 get --ari-disable at the end; a V5 list that already has it comes back
  // unchanged.
  const std::vector<ArgsCase> argsCases = {
      {LegoFamily::V4From419,
       {"renew", "--days", "30", "--no-random-sleep"},
       {"renew", "--days", "30", "--no-random-sleep", "--ari-disable"}},
      {LegoFamily::V5,
       {"--renew-days", "30", "--no-random-sleep"},
       {"--renew-days", "30", "--no-random-sleep", "--ari-disable"}},
      {LegoFamily::V5, {"--renew-days", "30", "--ari-disable"}, {"--renew-days", "30", "--ari-disable"}},
      // 4.12 to 4.19 read renewal information only when asked to.
      {LegoFamily::V4Before419, {"renew", "--days", "30", "--ari-enable"}, {"renew", "--days", "30"}},
      {LegoFamily::V4From419, {"renew", "--ari-enable", "--days", "30"}, {"renew", "--days", "30"}},
      {LegoFamily::V4Before419, {"renew", "--days", "30"}, {"renew", "--days", "30"}},
  };
  for (const auto& c : argsCases)
    EXPECT_EQ(aw::withoutReplacement(c.args, c.family), c.want) << aw::legoFamilyName(c.family);
}

TEST(ForcedRenewal, EachFamilysWayOfRenewingWhateverTheThreshold) {
  using aw::LegoFamily;
  // The two lego 4 families get this number in place of the 30, right after --days; V5 keeps its
  // 30 and gets --renew-force at the end.
  const std::string always = std::to_string(aw::kAlwaysDueDays);
  EXPECT_EQ(aw::legoForcedRenewalArgs({"renew", "--days", "30", "--no-random-sleep"}, LegoFamily::V4Before419),
            (std::vector<std::string>{"renew", "--days", always, "--no-random-sleep"}));
  EXPECT_EQ(aw::legoForcedRenewalArgs({"renew", "--days", "30", "--no-random-sleep"}, LegoFamily::V4From419),
            (std::vector<std::string>{"renew", "--days", always, "--no-random-sleep"}));
  EXPECT_EQ(aw::legoForcedRenewalArgs({"--renew-days", "30", "--no-random-sleep"}, LegoFamily::V5),
            (std::vector<std::string>{"--renew-days", "30", "--no-random-sleep", "--renew-force"}));
  // lego 4 renews when the whole days left are at most the threshold: pebble's five-year certificates too.
  EXPECT_GT(aw::kAlwaysDueDays, 100 * 366);
}

}  // namespace
}  // namespace awtest
