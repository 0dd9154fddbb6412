#include "console/console_control.h"

namespace pakmender {

bool EndsTheProgram(std::uint32_t event) {
  return event == kCtrlCEvent || event == kCtrlBreakEvent || event == kCloseEvent ||
         event == kLogoffEvent || event == kShutdownEvent;
}

bool IsKeyboardEvent(std::uint32_t event) {
  return event == kCtrlCEvent || event == kCtrlBreakEvent;
}

ConsoleControl::ConsoleControl(void (*give_back)(), void (*wake_reader)())
    : give_back_(give_back), wake_reader_(wake_reader) {}

bool ConsoleControl::BeginHold() {
  const std::lock_guard<std::mutex> lock(mutex_);
  if (ending_) return false;
  ++holds_;
  return true;
}

void ConsoleControl::EndHold() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    --holds_;
  }
  changed_.notify_all();
}

bool ConsoleControl::BeginKeyWait(bool (*take)()) {
  const std::lock_guard<std::mutex> lock(mutex_);
  if (ending_) return false;
  key_wait_ = take();
  return true;
}

void ConsoleControl::EndKeyWait() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (key_wait_) give_back_();
    key_wait_ = false;
    // A keyboard event that its read has not taken came as the wait ended:
    // it belongs to no later wait.
    keyboard_event_ = false;
  }
  changed_.notify_all();
}

bool ConsoleControl::TakeKeyboardEvent() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (!keyboard_event_) return false;
    keyboard_event_ = false;
    ++keyboard_events_taken_;
  }
  changed_.notify_all();
  return true;
}

bool ConsoleControl::OnEvent(std::uint32_t event) {
  if (!EndsTheProgram(event)) return false;
  std::unique_lock<std::mutex> lock(mutex_);
  if (IsKeyboardEvent(event)) {
    // One keyboard event at a time waits for the read; another one waits
    // until that one is taken, or its wait ends.
    changed_.wait(lock, [this] { return !keyboard_event_ || !key_wait_ || ending_; });
    if (key_wait_ && !ending_) {
      keyboard_event_ = true;
      const std::uint64_t taken_when_this_one_is = keyboard_events_taken_ + 1;
      wake_reader_();
      changed_.wait(lock, [this] { return !keyboard_event_; });
      // The read takes the event on the program's thread while this one
      // waits, which the analyzer does not see.
      // cppcheck-suppress knownConditionTrueFalse
      if (keyboard_events_taken_ >= taken_when_this_one_is) return true;
      // The wait ended before its read took the event: it acts as any
      // event after the wait.
    }
  }
  ending_ = true;
  event_waiting_ = holds_ > 0;
  changed_.wait(lock, [this] { return holds_ == 0; });
  event_waiting_ = false;
  if (key_wait_) give_back_();
  key_wait_ = false;
  keyboard_event_ = false;
  changed_.notify_all();
  return false;
}

bool ConsoleControl::EventWaiting() {
  const std::lock_guard<std::mutex> lock(mutex_);
  return event_waiting_;
}

}  // namespace pakmender
