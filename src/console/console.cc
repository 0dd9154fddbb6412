#include "console/console.h"

#include <optional>
#include <utility>

#include "text/wtf8.h"

namespace pakmender {

namespace {

using Clock = std::chrono::steady_clock;

// When the last question was answered, until the next key wait of
// WaitForKey takes it: the closing wait's key is the next key after the
// answer.
std::optional<Clock::time_point> g_answered_at;

}  // namespace

bool IsTheAnswersEnter(int key, bool waiting_as_the_wait_began,
                       std::chrono::steady_clock::duration since_the_answer) {
  if (key != '\r' && key != '\n') return false;
  return waiting_as_the_wait_began || since_the_answer <= kAnswerEnterWindow;
}

void WaitForKey(const char* prompt) {
  KeyWait wait(prompt);
  const std::optional<Clock::time_point> answered_at = std::exchange(g_answered_at, std::nullopt);
  // Asked as the wait begins: a key typed ahead is waiting by now.
  const bool waiting = answered_at.has_value() && KeyPressIsWaiting();
  const int key = ReadKeyPress();
  if (answered_at.has_value() && IsTheAnswersEnter(key, waiting, Clock::now() - *answered_at)) {
    ReadKeyPress();
  }
}

bool AskYesNo(const char* prompt) {
  // One wait for the whole question, so that the keys typed before the
  // answer are never echoed between two reads.
  KeyWait wait(prompt);
  for (;;) {
    const int key = ReadKeyPress();
    const bool yes = key == 'y' || key == 'Y';
    if (yes || key == 'n' || key == 'N' || key == kCtrlCKey) {
      g_answered_at = Clock::now();
      return yes;
    }
    // No console, or its input has ended: no answer can ever come, and no is
    // the answer that leaves the map untouched.
    if (key < 0) {
      Print("No key can be read from a terminal, so the answer is no.\n");
      return false;
    }
  }
}

namespace {

enum class Surrogates { kEscaped, kReplaced };

std::string Printable(const char* text, std::size_t length, Surrogates surrogates) {
  static constexpr char kHexDigits[] = "0123456789ABCDEF";
  std::string shown;
  shown.reserve(length);
  for (std::size_t i = 0; i < length;) {
    char32_t code_point = 0;
    const std::size_t size = DecodeWtf8Sequence(text + i, length - i, &code_point);
    if (size != 0 && IsSurrogate(code_point) && surrogates == Surrogates::kReplaced) {
      shown += "\xEF\xBF\xBD";  // U+FFFD
      i += size;
      continue;
    }
    const bool control = code_point < 0x20 || (code_point >= 0x7F && code_point <= 0x9F);
    if (size != 0 && !control && !IsSurrogate(code_point)) {
      shown.append(text + i, size);
      i += size;
      continue;
    }
    // The bytes of a control character are escaped one by one. A byte that
    // begins no valid sequence is escaped alone, and the next byte is looked
    // at afresh: a sequence cut short never swallows the character after it.
    const std::size_t escaped = size == 0 ? 1 : size;
    for (std::size_t k = 0; k < escaped; ++k) {
      const unsigned char byte = static_cast<unsigned char>(text[i + k]);
      shown += "\\x";
      shown += kHexDigits[byte >> 4];
      shown += kHexDigits[byte & 0xF];
    }
    i += escaped;
  }
  return shown;
}

}  // namespace

std::string PrintableText(const char* text, std::size_t length) {
  return Printable(text, length, Surrogates::kEscaped);
}

std::string PrintableWtf8Text(const char* text, std::size_t length) {
  return Printable(text, length, Surrogates::kReplaced);
}

}  // namespace pakmender
