// The suite's text scrambler. It hides short secrets and whole configuration files; it is not encryption.
//
// For the character at 1-based position p with k = key + p: bytes <= 32 and > 122 stay unchanged; a byte c
// in 33..122 becomes 33 + ((k - c + kScrambleConstant) mod 90) (mathematical modulo, always 0..89).
// This is a reflection, so ScrambleText(ScrambleText(t, k), k) == t: the same call scrambles and
// unscrambles. Length and positions of blanks, control characters and bytes above 'z' are preserved.
// The scrambler works on bytes: pass ANSI (Windows-1252) text, as the stored files hold it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qv::base {

// The fixed constant C of the reflection. All programs and the release tools must use the same value.
constexpr int kScrambleConstant = 71;

std::string ScrambleText(std::string_view text, int64_t key);

// Key of line `index` (0-based) of a line-wise scrambled file such as Install.ins:
// (7 * index + 31) mod 1000.
int64_t ScriptLineKey(int64_t index);

// Scrambles (or unscrambles) a whole line-wise file: line i (lines end at LF; a CR before it is kept and,
// being a control character, never changes) is scrambled with ScriptLineKey(i), positions restarting at 1
// on every line. An involution like ScrambleText; line endings are preserved byte for byte.
std::string ScrambleLines(std::string_view content);

}  // namespace qv::base
