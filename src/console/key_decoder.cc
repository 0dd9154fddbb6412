#include "console/key_decoder.h"

#include <utility>

#include "console/key_press.h"

namespace pakmender {

namespace {

constexpr int kEscape = 0x1B;
constexpr int kCarriageReturn = 0x0D;
constexpr int kLineFeed = 0x0A;

}  // namespace

KeyDecoder::KeyDecoder(CharacterTest test) : test_(std::move(test)) {}

int KeyDecoder::WaitForByte(TerminalBytes& bytes) {
  if (kept_.empty()) return bytes.Wait();
  const int byte = static_cast<unsigned char>(kept_.front());
  kept_.erase(0, 1);
  return byte;
}

// The kept bytes arrived together: they follow at once.
int KeyDecoder::FollowingByte(TerminalBytes& bytes) {
  return kept_.empty() ? bytes.Follow() : WaitForByte(bytes);
}

// Before the bytes already kept, which came after it.
void KeyDecoder::KeepByte(int byte) {
  if (byte >= 0) kept_.insert(kept_.begin(), static_cast<char>(byte));
}

// After an ESC: the rest of an escape sequence that follows at once.
KeyDecoder::AfterEscape KeyDecoder::ReadAfterEscape(TerminalBytes& bytes) {
  const int second = FollowingByte(bytes);
  if (second != '[' && second != 'O') return {false, second};
  int next = FollowingByte(bytes);
  while (next >= 0x30 && next <= 0x3F) next = FollowingByte(bytes);  // parameter bytes
  while (next >= 0x20 && next <= 0x2F) next = FollowingByte(bytes);  // intermediate bytes
  // Neither a final byte nor the pause: a key of its own.
  if (next < 0x40 || next > 0x7E) KeepByte(next);
  return {true, -1};
}

// The character whose first byte is first, read whole.
int KeyDecoder::ReadCharacter(TerminalBytes& bytes, int first) {
  std::string character(1, static_cast<char>(first));
  for (;;) {
    const CharacterBytes form =
        test_(reinterpret_cast<const unsigned char*>(character.data()), character.size());
    if (form == CharacterBytes::kWhole) {
      return character.size() == 1 && first < 0x80 ? first : kOtherKey;
    }
    if (form == CharacterBytes::kNone) break;
    const int next = FollowingByte(bytes);
    if (next < 0) break;
    character += static_cast<char>(next);
  }
  // Broken, or cut off by the pause: a key for the first byte. Whatever came
  // after it may begin a key (an encoding may take a byte for part of a
  // character and reject only a later one), so it is all read again.
  kept_.insert(0, character, 1);
  return kOtherKey;
}

int KeyDecoder::NextKeyPress(TerminalBytes& bytes) {
  const int first = WaitForByte(bytes);
  if (first < 0) return -1;
  if (first == kCarriageReturn) {
    const int next = FollowingByte(bytes);
    if (next != kLineFeed) KeepByte(next);
    return kCarriageReturn;
  }
  if (first != kEscape) return ReadCharacter(bytes, first);
  const AfterEscape after = ReadAfterEscape(bytes);
  if (after.sequence) return kOtherKey;
  if (after.next < 0) return kEscape;
  if (after.next == kEscape) {
    KeepByte(kEscape);
    return kEscape;
  }
  // ESC and a character at once: that key with Alt held, one key press.
  ReadCharacter(bytes, after.next);
  return kOtherKey;
}

}  // namespace pakmender
