/*
 * Implements the byte reflection described in the header, either over a whole text with one key or
 * line by line with a key derived from each line's index.
 */
#include "base/scramble.h"

namespace qv::base {
namespace {

char ScrambleChar(unsigned char c, int64_t k) {
  // Bytes outside 33..122 pass through, so CR, LF, blanks and high bytes keep their places.
  if (c <= 32 || c > 122) return static_cast<char>(c);
  int64_t off = (k - static_cast<int64_t>(c) + kScrambleConstant) % 90;
  // C++ % keeps the sign of the dividend, so a negative remainder is shifted into 0..89.
  if (off < 0) off += 90;
  return static_cast<char>(33 + off);
}

}  // namespace

std::string ScrambleText(std::string_view text, int64_t key) {
  std::string out(text);
  // Reduce first so that key + p cannot overflow; the reflection only depends on k mod 90.
  int64_t base = key % 90;
  for (size_t i = 0; i < out.size(); ++i) {
    // (i + 1) is the 1-based position; reducing it mod 90 keeps k small without changing the
    // result.
    out[i] = ScrambleChar(static_cast<unsigned char>(out[i]), base + static_cast<int64_t>((i + 1) % 90));
  }
  return out;
}

int64_t ScriptLineKey(int64_t index) { return (7 * (index % 1000) + 31) % 1000; }

std::string ScrambleLines(std::string_view content) {
  std::string out(content);
  int64_t line = 0;
  int64_t pos = 0;
  // Only the key mod 90 affects the reflection, so each line key is reduced once.
  int64_t key = ScriptLineKey(0) % 90;
  for (size_t i = 0; i < out.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(out[i]);
    if (c == '\n') {
      ++line;
      pos = 0;
      key = ScriptLineKey(line) % 90;
      continue;
    }
    ++pos;
    // pos restarts at 0 after each LF, so the first byte of every line is at position 1.
    out[i] = ScrambleChar(c, key + pos % 90);
  }
  return out;
}

}  // namespace qv::base
