// The console control handler's logic: which events it acts on, when it
// puts a key wait's console mode back, and how a hold keeps an event waiting
// until the span it covers has ended.
#include "console/console_control.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace pakmender {

namespace {

// What the platform's side was asked to do, in order. Written under the
// control state's lock, or on the test's own thread.
std::vector<std::string> g_log;

bool TakeConsole() {
  g_log.push_back("take");
  return true;
}

bool FindNoConsole() {
  g_log.push_back("no console");
  return false;
}

void GiveBackConsole() { g_log.push_back("give back"); }

class ConsoleControlTest : public ::testing::Test {
 protected:
  void SetUp() override { g_log.clear(); }
  ConsoleControl control_{GiveBackConsole};
};

TEST(EndsTheProgram, TheFiveEventsWhoseDefaultActionEndsIt) {
  struct Case {
    const char* what;
    std::uint32_t event;
    bool ends;
  };
  const Case cases[] = {
      {"Ctrl+C", kCtrlCEvent, true},
      {"Ctrl+Break", kCtrlBreakEvent, true},
      {"the console window closed", kCloseEvent, true},
      {"the user logs off", kLogoffEvent, true},
      {"the system shuts down", kShutdownEvent, true},
      {"3, no event", 3, false},
      {"4, no event", 4, false},
      {"7, no event", 7, false},
      {"the largest number", 0xFFFFFFFF, false},
  };
  for (const Case& c : cases) EXPECT_EQ(EndsTheProgram(c.event), c.ends) << c.what;
}

TEST_F(ConsoleControlTest, AWaitGivesItsConsoleBackOnceWhenItEnds) {
  ASSERT_TRUE(control_.BeginKeyWait(TakeConsole));
  control_.EndKeyWait();
  EXPECT_EQ(g_log, (std::vector<std::string>{"take", "give back"}));
  // The program goes on: the next wait and a hold begin.
  EXPECT_TRUE(control_.BeginHold());
  control_.EndHold();
  EXPECT_TRUE(control_.BeginKeyWait(TakeConsole));
}

TEST_F(ConsoleControlTest, EachEventThatEndsTheProgramGivesTheWaitsConsoleBackFirst) {
  for (const std::uint32_t event :
       {kCtrlCEvent, kCtrlBreakEvent, kCloseEvent, kLogoffEvent, kShutdownEvent}) {
    SCOPED_TRACE(event);
    g_log.clear();
    ConsoleControl control(GiveBackConsole);
    ASSERT_TRUE(control.BeginKeyWait(TakeConsole));
    control.OnEvent(event);
    EXPECT_EQ(g_log, (std::vector<std::string>{"take", "give back"}));
    // The wait then ends on the program's thread: the mode is not set
    // twice, and nothing more begins while the default action ends the
    // program.
    control.EndKeyWait();
    EXPECT_FALSE(control.BeginKeyWait(TakeConsole));
    EXPECT_FALSE(control.BeginHold());
    EXPECT_EQ(g_log, (std::vector<std::string>{"take", "give back"}));
  }
}

TEST_F(ConsoleControlTest, AnEventOutsideAWaitHasNoConsoleToGiveBack) {
  control_.OnEvent(kCloseEvent);
  EXPECT_TRUE(g_log.empty());
  EXPECT_FALSE(control_.BeginKeyWait(TakeConsole));
  EXPECT_TRUE(g_log.empty());
}

TEST_F(ConsoleControlTest, AWaitWithoutAConsoleHasNoneToGiveBack) {
  ASSERT_TRUE(control_.BeginKeyWait(FindNoConsole));
  control_.OnEvent(kCtrlBreakEvent);
  control_.EndKeyWait();
  EXPECT_EQ(g_log, (std::vector<std::string>{"no console"}));
}

TEST_F(ConsoleControlTest, AnyOtherEventIsLeftAlone) {
  ASSERT_TRUE(control_.BeginKeyWait(TakeConsole));
  control_.OnEvent(3);
  control_.OnEvent(7);
  EXPECT_EQ(g_log, (std::vector<std::string>{"take"}));
  control_.EndKeyWait();
  EXPECT_EQ(g_log, (std::vector<std::string>{"take", "give back"}));
  EXPECT_TRUE(control_.BeginHold());
}

TEST_F(ConsoleControlTest, AnEventWaitsUntilTheHoldsHaveEnded) {
  ASSERT_TRUE(control_.BeginHold());
  ASSERT_TRUE(control_.BeginHold());
  std::atomic<bool> event_done{false};
  // The handler's own thread, as the system starts one for each event.
  std::thread handler([this, &event_done] {
    control_.OnEvent(kCloseEvent);
    event_done = true;
  });
  // Until the event waits (or, were it not held, has already returned).
  while (!control_.EventWaiting() && !event_done) std::this_thread::yield();
  EXPECT_FALSE(event_done) << "the event did not wait for the hold";
  // No new hold begins while the event waits.
  EXPECT_FALSE(control_.BeginHold());
  control_.EndHold();
  EXPECT_TRUE(control_.EventWaiting()) << "one hold still lives";
  EXPECT_FALSE(event_done);
  g_log.push_back("holds ended");
  control_.EndHold();
  handler.join();
  EXPECT_TRUE(event_done);
  EXPECT_FALSE(control_.EventWaiting());
  EXPECT_EQ(g_log, (std::vector<std::string>{"holds ended"}));
}

}  // namespace

}  // namespace pakmender
