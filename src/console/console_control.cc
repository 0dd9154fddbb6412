#include "console/console_control.h"

namespace pakmender {

bool EndsTheProgram(std::uint32_t event) {
  return event == kCtrlCEvent || event == kCtrlBreakEvent || event == kCloseEvent ||
         event == kLogoffEvent || event == kShutdownEvent;
}

ConsoleControl::ConsoleControl(void (*give_back)()) : give_back_(give_back) {}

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
  holds_ended_.notify_all();
}

bool ConsoleControl::BeginKeyWait(bool (*take)()) {
  const std::lock_guard<std::mutex> lock(mutex_);
  if (ending_) return false;
  key_wait_ = take();
  return true;
}

void ConsoleControl::EndKeyWait() {
  const std::lock_guard<std::mutex> lock(mutex_);
  if (key_wait_) give_back_();
  key_wait_ = false;
}

void ConsoleControl::OnEvent(std::uint32_t event) {
  if (!EndsTheProgram(event)) return;
  std::unique_lock<std::mutex> lock(mutex_);
  ending_ = true;
  event_waiting_ = holds_ > 0;
  holds_ended_.wait(lock, [this] { return holds_ == 0; });
  event_waiting_ = false;
  if (key_wait_) give_back_();
  key_wait_ = false;
}

bool ConsoleControl::EventWaiting() {
  const std::lock_guard<std::mutex> lock(mutex_);
  return event_waiting_;
}

}  // namespace pakmender
