// What the console control handler does, kept apart from the Windows console
// and free of platform types so that it can be tested anywhere. The handler
// runs on a thread of its own, while the program's thread holds spans of
// writes that must not be cut short (SignalHold) and key waits that have
// changed the console's input mode (KeyWait).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace pakmender {

// The console control events whose default action ends the program,
// numbered as the Windows console numbers them.
constexpr std::uint32_t kCtrlCEvent = 0;
constexpr std::uint32_t kCtrlBreakEvent = 1;
constexpr std::uint32_t kCloseEvent = 2;
constexpr std::uint32_t kLogoffEvent = 5;
constexpr std::uint32_t kShutdownEvent = 6;

// Whether the handler acts on the event: one of the five above.
bool EndsTheProgram(std::uint32_t event);

// Whether the event is one that a user sends from the keyboard, Ctrl+C or
// Ctrl+Break: at a key wait it is a key press, and answers no at a question.
bool IsKeyboardEvent(std::uint32_t event);

class ConsoleControl {
 public:
  // give_back puts the console's input mode back as the current key wait
  // found it. It runs under the lock, so that a key wait that ends on the
  // program's thread and an event on the handler's never both touch the
  // console at once. wake_reader makes a read of the key wait's console,
  // on the program's thread, stop waiting and ask TakeKeyboardEvent; it too
  // runs under the lock.
  ConsoleControl(void (*give_back)(), void (*wake_reader)());
  ConsoleControl(const ConsoleControl&) = delete;
  ConsoleControl& operator=(const ConsoleControl&) = delete;

  // The program's thread: a span that an event must not cut. False, with
  // no hold begun, once an event that ends the program has come: the caller
  // must go no further, since the program is ending.
  bool BeginHold();
  void EndHold();

  // The program's thread: take changes the console's mode for a key wait
  // and gives whether it did (there may be no console). False, with nothing
  // taken, once an event that ends the program has come, as BeginHold.
  bool BeginKeyWait(bool (*take)());
  // Gives the console back if the wait took it and no event has yet.
  void EndKeyWait();

  // The program's thread, in a key wait that took the console: whether a
  // keyboard event has come for this wait and is not yet taken. Takes it:
  // the read that asks gives it as the key press Ctrl+C.
  bool TakeKeyboardEvent();

  // The handler's thread, for one event. A keyboard event during a key wait
  // that took the console wakes the wait's read and, once the read has
  // taken it, gives true: the event is dealt with, and the program goes on.
  // Should the wait end first, the event is one that came after it. An
  // event that ends the program waits until no hold lives, then gives back
  // the console of a key wait, and from then on no hold or key wait begins;
  // giving false, it lets the event's default action end the program. Any
  // other event is left alone (false).
  bool OnEvent(std::uint32_t event);

  // For tests: whether an event waits for a hold to end.
  bool EventWaiting();

 private:
  std::mutex mutex_;
  // Notified as a hold or a key wait ends and as a keyboard event is taken.
  std::condition_variable changed_;
  void (*give_back_)();
  void (*wake_reader_)();
  int holds_ = 0;
  bool key_wait_ = false;
  bool keyboard_event_ = false;  // a keyboard event waits for the read
  std::uint64_t keyboard_events_taken_ = 0;
  bool ending_ = false;
  bool event_waiting_ = false;
};

}  // namespace pakmender
