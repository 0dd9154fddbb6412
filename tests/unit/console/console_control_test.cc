// The console control handler's logic: which events it acts on, when it
// puts a key wait's console mode back, how a hold keeps an event waiting
// until the span it covers has ended, and how Ctrl+C and Ctrl+Break become
// a key wait's key press.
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

// How often the handler woke the key wait's read: read on the test's thread
// while the handler's runs.
std::atomic<int> g_wakes{0};

void WakeReader() { ++g_wakes; }

class ConsoleControlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_log.clear();
    g_wakes = 0;
  }
  ConsoleControl control_{GiveBackConsole, WakeReader};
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

TEST(IsKeyboardEvent, CtrlCAndCtrlBreakAlone) {
  EXPECT_TRUE(IsKeyboardEvent(kCtrlCEvent));
  EXPECT_TRUE(IsKeyboardEvent(kCtrlBreakEvent));
  for (const std::uint32_t event : {kCloseEvent, kLogoffEvent, kShutdownEvent, 3u, 7u}) {
    EXPECT_FALSE(IsKeyboardEvent(event)) << event;
  }
}

TEST_F(ConsoleControlTest, EachEventThatEndsTheProgramGivesTheWaitsConsoleBackFirst) {
  // Ctrl+C and Ctrl+Break at a key wait are its key press instead (below).
  for (const std::uint32_t event : {kCloseEvent, kLogoffEvent, kShutdownEvent}) {
    SCOPED_TRACE(event);
    g_log.clear();
    ConsoleControl control(GiveBackConsole, WakeReader);
    ASSERT_TRUE(control.BeginKeyWait(TakeConsole));
    EXPECT_FALSE(control.OnEvent(event));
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
  for (const std::uint32_t event : {kCloseEvent, kCtrlCEvent, kCtrlBreakEvent}) {
    SCOPED_TRACE(event);
    ConsoleControl control(GiveBackConsole, WakeReader);
    EXPECT_FALSE(control.OnEvent(event));
    EXPECT_TRUE(g_log.empty());
    EXPECT_FALSE(control.BeginKeyWait(TakeConsole));
    EXPECT_TRUE(g_log.empty());
    EXPECT_EQ(g_wakes, 0);
  }
}

TEST_F(ConsoleControlTest, AWaitWithoutAConsoleHasNoneToGiveBack) {
  // Nor a read to wake: the event ends the program as anywhere else.
  ASSERT_TRUE(control_.BeginKeyWait(FindNoConsole));
  EXPECT_FALSE(control_.OnEvent(kCtrlBreakEvent));
  control_.EndKeyWait();
  EXPECT_EQ(g_log, (std::vector<std::string>{"no console"}));
  EXPECT_EQ(g_wakes, 0);
}

// Ctrl+C or Ctrl+Break at a key wait: the handler wakes the read, which takes
// the event as its key press; the handler then says the event is dealt with,
// and the program goes on.
TEST_F(ConsoleControlTest, AKeyboardEventAtAKeyWaitIsItsKeyPress) {
  for (const std::uint32_t event : {kCtrlCEvent, kCtrlBreakEvent}) {
    SCOPED_TRACE(event);
    g_log.clear();
    g_wakes = 0;
    ConsoleControl control(GiveBackConsole, WakeReader);
    ASSERT_TRUE(control.BeginKeyWait(TakeConsole));
    EXPECT_FALSE(control.TakeKeyboardEvent()) << "no event has come";
    std::atomic<int> dealt_with{-1};
    std::thread handler(
        [&control, &dealt_with, event] { dealt_with = control.OnEvent(event) ? 1 : 0; });
    while (g_wakes == 0) std::this_thread::yield();
    EXPECT_EQ(dealt_with, -1) << "the handler returned before the read took the event";
    EXPECT_TRUE(control.TakeKeyboardEvent());
    handler.join();
    EXPECT_EQ(dealt_with, 1);
    EXPECT_EQ(g_wakes, 1);
    EXPECT_FALSE(control.TakeKeyboardEvent()) << "one event is one key press";
    control.EndKeyWait();
    EXPECT_EQ(g_log, (std::vector<std::string>{"take", "give back"}));
    // The program goes on: a hold and the next wait begin.
    EXPECT_TRUE(control.BeginHold());
    control.EndHold();
    EXPECT_TRUE(control.BeginKeyWait(TakeConsole));
  }
}

// Two at one wait: each is a key press of its own, for two reads.
TEST_F(ConsoleControlTest, TwoKeyboardEventsAreTwoKeyPresses) {
  ASSERT_TRUE(control_.BeginKeyWait(TakeConsole));
  std::atomic<int> dealt_with{0};
  auto handle = [this, &dealt_with](std::uint32_t event) {
    if (control_.OnEvent(event)) ++dealt_with;
  };
  std::thread first(handle, kCtrlCEvent);
  std::thread second(handle, kCtrlBreakEvent);
  for (int taken = 0; taken < 2;) {
    if (control_.TakeKeyboardEvent()) ++taken;
    std::this_thread::yield();
  }
  first.join();
  second.join();
  EXPECT_EQ(dealt_with, 2);
  EXPECT_FALSE(control_.TakeKeyboardEvent());
  control_.EndKeyWait();
  EXPECT_TRUE(control_.BeginHold());
}

// A keyboard event whose wait ends before its read takes it came as the
// wait ended: it is no key press of that wait or of any later one, and it
// ends the program as an event outside a wait does.
TEST_F(ConsoleControlTest, AKeyboardEventThatItsWaitDoesNotTakeEndsTheProgram) {
  ASSERT_TRUE(control_.BeginKeyWait(TakeConsole));
  std::atomic<int> dealt_with{-1};
  std::thread handler([this, &dealt_with] { dealt_with = control_.OnEvent(kCtrlCEvent) ? 1 : 0; });
  while (g_wakes == 0) std::this_thread::yield();
  control_.EndKeyWait();
  handler.join();
  EXPECT_EQ(dealt_with, 0);
  EXPECT_EQ(g_log, (std::vector<std::string>{"take", "give back"}));
  EXPECT_FALSE(control_.TakeKeyboardEvent());
  EXPECT_FALSE(control_.BeginKeyWait(TakeConsole));
  EXPECT_FALSE(control_.BeginHold());
}

TEST_F(ConsoleControlTest, AnyOtherEventIsLeftAlone) {
  ASSERT_TRUE(control_.BeginKeyWait(TakeConsole));
  EXPECT_FALSE(control_.OnEvent(3));
  EXPECT_FALSE(control_.OnEvent(7));
  EXPECT_EQ(g_log, (std::vector<std::string>{"take"}));
  control_.EndKeyWait();
  EXPECT_EQ(g_log, (std::vector<std::string>{"take", "give back"}));
  EXPECT_TRUE(control_.BeginHold());
}

TEST_F(ConsoleControlTest, AnEventWaitsUntilTheHoldsHaveEnded) {
  // Ctrl+C and Ctrl+Break too: a hold is no key wait.
  for (const std::uint32_t event : {kCloseEvent, kCtrlCEvent, kCtrlBreakEvent}) {
    SCOPED_TRACE(event);
    g_log.clear();
    ConsoleControl control(GiveBackConsole, WakeReader);
    ASSERT_TRUE(control.BeginHold());
    ASSERT_TRUE(control.BeginHold());
    std::atomic<bool> event_done{false};
    std::atomic<bool> dealt_with{false};
    // The handler's own thread, as the system starts one for each event.
    std::thread handler([&control, &event_done, &dealt_with, event] {
      dealt_with = control.OnEvent(event);
      event_done = true;
    });
    // Until the event waits (or, were it not held, has already returned).
    while (!control.EventWaiting() && !event_done) std::this_thread::yield();
    EXPECT_FALSE(event_done) << "the event did not wait for the hold";
    // No new hold begins while the event waits.
    EXPECT_FALSE(control.BeginHold());
    control.EndHold();
    EXPECT_TRUE(control.EventWaiting()) << "one hold still lives";
    EXPECT_FALSE(event_done);
    g_log.push_back("holds ended");
    control.EndHold();
    handler.join();
    EXPECT_TRUE(event_done);
    EXPECT_FALSE(dealt_with) << "the event's default action ends the program";
    EXPECT_FALSE(control.EventWaiting());
    EXPECT_EQ(g_log, (std::vector<std::string>{"holds ended"}));
    EXPECT_EQ(g_wakes, 0);
  }
}

}  // namespace

}  // namespace pakmender
