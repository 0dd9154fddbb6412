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

class ConsoleControl {
 public:
  // give_back puts the console's input mode back as the current key wait
  // found it. It runs under the lock, so that a key wait that ends on the
  // program's thread and an event on the handler's never both touch the
  // console at once.
  explicit ConsoleControl(void (*give_back)());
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

  // The handler's thread, for one event. An event that ends the program
  // waits until no hold lives, then gives back the console of a key wait,
  // and from then on no hold or key wait begins; returning, it lets the
  // event's default action end the program. Any other event is left alone.
  void OnEvent(std::uint32_t event);

  // For tests: whether an event waits for a hold to end.
  bool EventWaiting();

 private:
  std::mutex mutex_;
  std::condition_variable holds_ended_;
  void (*give_back_)();
  int holds_ = 0;
  bool key_wait_ = false;
  bool ending_ = false;
  bool event_waiting_ = false;
};

}  // namespace pakmender
