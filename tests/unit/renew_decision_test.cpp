#include <gtest/gtest.h>

#include "domain/renew_decision.hpp"

// The renewal decided to the second, and the days each lego is given to decide the same.

namespace {

using aw::LegoDaysRule;
using std::chrono::hours;
using std::chrono::seconds;

constexpr int64_t kHour = 3600;

TEST(RenewThresholdSeconds, FixedDaysOrAPartOfTheLifetime) {
  struct Case {
    aw::RenewWindow window;
    int64_t fixedDays;
    seconds lifetime;
    seconds want;
  } cases[] = {
      {aw::RenewWindow::Days, 30, hours(24 * 90), hours(24 * 30)},
      {aw::RenewWindow::Lifetime, 30, hours(24 * 90), hours(24 * 30)},
      // 64 days: a third is 21 days and 8 hours, not rounded up to 22 days.
      {aw::RenewWindow::Lifetime, 30, hours(24 * 64), seconds(64 * 86400 / 3)},
      // Six days (and ten, the last short lifetime): half.
      {aw::RenewWindow::Lifetime, 30, hours(144), hours(72)},
      {aw::RenewWindow::Lifetime, 30, hours(240), hours(120)},
      {aw::RenewWindow::Lifetime, 30, hours(241), seconds(241 * kHour / 3)},
      // No lifetime read: the fixed days.
      {aw::RenewWindow::Lifetime, 20, seconds(0), hours(24 * 20)},
  };
  for (const auto& c : cases)
    EXPECT_EQ(aw::renewThresholdSeconds(c.window, c.fixedDays, c.lifetime), c.want)
        << aw::renewWindowName(c.window) << " " << c.lifetime.count();
}

TEST(DecideRenewal, LegoIsGivenTheDaysThatMakeItDecideTheSame) {
  struct Case {
    const char* name;
    seconds left;
    seconds threshold;
    int64_t thresholdDays;
    LegoDaysRule rule;
    bool due;
    int64_t legoDays;
  } cases[] = {
      // A six-day certificate, threshold three days (72 h), lego told 3.
      // lego 4 renews at 95 h left (3 whole days): acmewright waits until 72 h.
      {"lego 4, 95 h left: not yet", hours(95), hours(72), 3, LegoDaysRule::WholeDaysLeft, false, 2},
      {"lego 4, 73 h left: not yet", hours(73), hours(72), 3, LegoDaysRule::WholeDaysLeft, false, 2},
      {"lego 4, 72 h left: due", hours(72), hours(72), 3, LegoDaysRule::WholeDaysLeft, true, 3},
      {"lego 4, 96 h left: both wait", hours(96), hours(72), 3, LegoDaysRule::WholeDaysLeft, false, 3},
      {"lego 4, 20 h left: due", hours(20), hours(72), 3, LegoDaysRule::WholeDaysLeft, true, 3},
      // lego 5 renews when left is at most the days: it already agrees at whole days.
      {"lego 5, 73 h left: waits", hours(73), hours(72), 3, LegoDaysRule::BeforeEnd, false, 3},
      {"lego 5, 72 h left: due", hours(72), hours(72), 3, LegoDaysRule::BeforeEnd, true, 3},
      // A 64-day certificate: a third is 21 d 8 h, lego told 22.
      {"lego 4, 22 d left", hours(24 * 22), seconds(64 * 86400 / 3), 22, LegoDaysRule::WholeDaysLeft, false, 21},
      {"lego 5, 21 d 12 h left", hours(24 * 21 + 12), seconds(64 * 86400 / 3), 22, LegoDaysRule::BeforeEnd, false, 21},
      {"lego 5, 21 d 8 h left", seconds(64 * 86400 / 3), seconds(64 * 86400 / 3), 22, LegoDaysRule::BeforeEnd, true,
       22},
      // Due where lego would wait: told the fewest days that make it renew.
      {"lego 4, due at 50 h, told 1", hours(50), hours(60), 1, LegoDaysRule::WholeDaysLeft, true, 2},
      {"lego 5, due at 50 h, told 1", hours(50), hours(60), 1, LegoDaysRule::BeforeEnd, true, 3},
      // Expired: due, and every lego renews.
      {"lego 4, expired", hours(-30), hours(72), 3, LegoDaysRule::WholeDaysLeft, true, 3},
      {"lego 5, expired", hours(-30), hours(72), 3, LegoDaysRule::BeforeEnd, true, 3},
      // Less than a day left and not due: never below 0.
      {"lego 4, 10 h left, threshold 5 h", hours(10), hours(5), 1, LegoDaysRule::WholeDaysLeft, false, 0},
  };
  for (const auto& c : cases) {
    auto d = aw::decideRenewal(c.left, c.threshold, c.thresholdDays, c.rule);
    EXPECT_EQ(d.due, c.due) << c.name;
    EXPECT_EQ(d.legoDays, c.legoDays) << c.name;
    EXPECT_EQ(d.adjusted, c.legoDays != c.thresholdDays) << c.name;
  }
}

}  // namespace
