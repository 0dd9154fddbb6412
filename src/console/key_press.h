// The key presses that ReadKeyPress gives besides a character below 0x80.
#pragma once

namespace pakmender {

// What ReadKeyPress gives for a key press that is not one character below
// 0x80: a special key, or a character of another script.
constexpr int kOtherKey = 0x100;

// What ReadKeyPress gives for Ctrl+C: the key's code, with signal keys off
// during a key wait. On Windows a Ctrl+C or Ctrl+Break console event during
// a key wait gives it too.
constexpr int kCtrlCKey = 0x03;

}  // namespace pakmender
