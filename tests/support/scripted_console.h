// A console for tests that link it in place of the platform's: Print
// collects the messages, and ReadKeyPress types the keys it is given. Key
// waits and signal holds do nothing.
#pragma once

#include <functional>
#include <string>

namespace pakmender {

// Everything Print wrote since the last ResetScriptedConsole.
const std::string& PrintedText();

// Clears the printed text; ReadKeyPress then gives the bytes of keys one by
// one, kOtherKey for a byte above 0x7F, and -1 once they are used up. When
// given, before_key runs at the start of every read, as whatever happens
// while the user thinks.
void ResetScriptedConsole(const std::string& keys, std::function<void()> before_key = nullptr);

}  // namespace pakmender
