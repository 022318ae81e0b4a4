// The first showing's deadline counts from the page's start, so a web process
// slow to start on a busy machine does not get an empty window shown.
#include "main/first_show.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace tandrell::app {
namespace {

using std::chrono::milliseconds;
// An hour, far longer than any test here waits, so a timer given this value never fires while a
// test runs.
constexpr milliseconds kNever{3'600'000};

// Polls every 5 ms until the callback has run at least once or `limit` has passed, then reports
// whether it ran; a 10 s limit allows about 2000 checks.
bool shown_within(const std::atomic<int>& shows, milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (shows.load() == 0 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(milliseconds(5));
  }
  return shows.load() > 0;
}

TEST(FirstShowTest, AWebProcessStillStartingKeepsTheWindowHiddenPastTheDeadline) {
  std::atomic<int> shows{0};
  auto first = FirstShow::create(milliseconds(20), kNever);
  first->arm([&] { ++shows; });
  // Many deadlines after set-up, and the page has not started.
  std::this_thread::sleep_for(milliseconds(300));
  EXPECT_EQ(shows.load(), 0);
  // The deadline counts from here, not from `create`, so the 300 ms already slept do not count
  // towards it.
  first->page_started();
  EXPECT_TRUE(shown_within(shows, std::chrono::seconds(10)));
  // A release after the deadline has already shown the window must not show it a second time: the
  // count stays at one.
  first->release();
  std::this_thread::sleep_for(milliseconds(50));
  EXPECT_EQ(shows.load(), 1);
}

TEST(FirstShowTest, TheWindowShowsOnceTheDeadlineOrTheSilentLimitHasPassed) {
  struct Case {
    const char* name;
    milliseconds deadline, silent_limit;
    bool started_before_arm, started_after_arm;
  };
  // In each case one of the two times is kNever, so the other one alone has to bring the show.
  const Case cases[] = {
      {"a page that never starts", kNever, milliseconds(20), false, false},
      {"a page started before set-up armed", milliseconds(20), kNever, true, false},
      {"a page started after set-up armed", milliseconds(20), kNever, false, true},
  };
  for (const Case& c : cases) {
    std::atomic<int> shows{0};
    auto first = FirstShow::create(c.deadline, c.silent_limit);
    if (c.started_before_arm) first->page_started();
    first->arm([&] { ++shows; });
    if (c.started_after_arm) first->page_started();
    EXPECT_TRUE(shown_within(shows, std::chrono::seconds(10))) << c.name;
  }
}

TEST(FirstShowTest, AReadyPageShowsAtOnceAndALaterStartChangesNothing) {
  std::atomic<int> shows{0};
  auto first = FirstShow::create(kNever, kNever);
  // Releasing before arming makes `arm` run the callback at once, on this thread: the count is
  // already one when `arm` returns, with both timers at kNever.
  first->release();
  first->arm([&] { ++shows; });
  EXPECT_EQ(shows.load(), 1);
  first->page_started();
  first->release();
  EXPECT_EQ(shows.load(), 1);
}

}  // namespace
}  // namespace tandrell::app
