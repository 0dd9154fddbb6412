// Defines how a message is written out, KeyWait, ReadKeyPress,
// KeyPressIsWaiting and SignalHold, so that a test program linking this
// file never pulls the platform's console from the library.
#include "scripted_console.h"

#include <utility>

#include "console/console.h"
#include "console/console_output.h"

namespace pakmender {

namespace {

std::string g_printed;
std::string g_keys;
std::size_t g_next_key = 0;
std::function<void()> g_before_key;

}  // namespace

const std::string& PrintedText() { return g_printed; }

void ResetScriptedConsole(const std::string& keys, std::function<void()> before_key) {
  g_before_key = std::move(before_key);
  g_printed.clear();
  g_keys = keys;
  g_next_key = 0;
}

// The program's own Print formats each message; this collects it.
void WriteOutMessage(const std::string& text) { g_printed += text; }

KeyWait::KeyWait(const char*) {}
KeyWait::~KeyWait() {}

SignalHold::SignalHold() {}
SignalHold::~SignalHold() {}

// Each byte is one key press.
int ReadKeyPress() {
  if (g_before_key) g_before_key();
  if (g_next_key >= g_keys.size()) return -1;
  const int key = static_cast<unsigned char>(g_keys[g_next_key++]);
  return key < 0x80 ? key : kOtherKey;
}

// The keys are all typed ahead.
bool KeyPressIsWaiting() { return g_next_key < g_keys.size(); }

}  // namespace pakmender
