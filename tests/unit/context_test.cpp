#include <gtest/gtest.h>

#include <csignal>
#include <poll.h>

#include "base/context.hpp"
#include "sys/signals.hpp"

namespace {

bool readable(int fd) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, 0) == 1 && (p.revents & POLLIN) != 0;
}

// A context ends once: the first reason stays, whatever comes after, and
// every copy sees it and is woken through the same descriptor.
TEST(Context, EndsOnceWithTheFirstReason) {
  struct Case {
    const char* name;
    bool signalFirst;
    std::string wantText;
    bool wantInterrupted;
    int wantSignal;
  } cases[] = {
      {.name = "cancel, then a signal",
       .signalFirst = false,
       .wantText = "context canceled",
       .wantInterrupted = false,
       .wantSignal = 0},
      {.name = "a signal, then cancel",
       .signalFirst = true,
       .wantText = "interrupted by signal INT",
       .wantInterrupted = true,
       .wantSignal = SIGINT},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    aw::Context ctx;
    const aw::Context copy = ctx;
    EXPECT_FALSE(copy.done());
    EXPECT_EQ(copy.err(), std::nullopt);
    ASSERT_GE(copy.doneFd(), 0);
    EXPECT_FALSE(readable(copy.doneFd()));

    if (c.signalFirst) {
      ctx.cancelBySignal(SIGINT);
      ctx.cancel();
    } else {
      ctx.cancel();
      ctx.cancelBySignal(SIGINT);
    }
    EXPECT_TRUE(copy.done());
    EXPECT_EQ(copy.signal(), c.wantSignal);
    auto err = copy.err();
    ASSERT_TRUE(err);
    EXPECT_EQ(err->text(), c.wantText);
    EXPECT_EQ(err->is(aw::errInterrupted), c.wantInterrupted);
    EXPECT_TRUE(readable(copy.doneFd()));
    EXPECT_TRUE(readable(copy.doneFd())) << "the descriptor stays readable";
  }
}

// Under the watch a real signal ends the watched context and is kept for the
// exit status; a second watch at the same time is refused.
TEST(InterruptWatch, ASignalEndsTheWatchedContext) {
  aw::Context ctx;
  {
    auto watch = aw::InterruptWatch::install(ctx);
    ASSERT_TRUE(watch) << watch.error().text();
    auto second = aw::InterruptWatch::install(aw::Context());
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().text(), "interrupt watch already installed");
    EXPECT_FALSE(ctx.done());

    ASSERT_EQ(::raise(SIGINT), 0);
    EXPECT_EQ(ctx.signal(), SIGINT);
    EXPECT_EQ(ctx.err()->text(), "interrupted by signal INT");
  }
  EXPECT_EQ(aw::interruptSignal(), SIGINT) << "kept after the watch is gone";
  aw::Context next;
  auto again = aw::InterruptWatch::install(next);
  EXPECT_TRUE(again) << "the first watch is gone";
}

}  // namespace
