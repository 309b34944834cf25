/*
 * Converts between UTF-8, UTF-16 and Windows-1252, and folds case for comparisons. Every UTF-8
 * reader goes through NextCodePoint (wrapped by DecodeUtf8, which turns failures into U+FFFD) and
 * every writer goes through AppendUtf8. The code page is mapped by ToCp1252 in one direction and
 * by kCp1252High in the other. An all-ASCII input is copied unchanged, skipping the per-character
 * work.
 */
#include "base/encoding.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace qv::base {
namespace {

// True when every byte is below 0x80: such text reads the same in UTF-8 and in Windows-1252.
bool IsAscii(std::string_view text) {
  size_t i = 0;
  // Tests eight bytes per step; memcpy reads the word without needing aligned data.
  for (; i + 8 <= text.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, text.data() + i, 8);
    if (word & 0x8080808080808080ull) return false;
  }
  for (; i < text.size(); ++i)
    if (static_cast<unsigned char>(text[i]) >= 0x80) return false;
  return true;
}

// Characters of 0x80..0x9F in Windows-1252; 0 marks a byte without a character.
constexpr char16_t kCp1252High[32] = {0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                      0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
                                      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                      0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// Decodes one code point at `i`, advancing it; invalid input yields U+FFFD and skips one byte.
char32_t DecodeUtf8(std::string_view s, size_t& i) {
  const int32_t cp = NextCodePoint(s, &i);
  return cp < 0 ? 0xFFFD : static_cast<char32_t>(cp);
}

// -1 when the code point has no Windows-1252 byte.
int ToCp1252(char32_t cp) {
  // ASCII and 0xA0..0xFF share the same value in Unicode and Windows-1252.
  if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) return static_cast<int>(cp);
  for (int k = 0; k < 32; ++k) {
    if (kCp1252High[k] == cp && cp != 0) return 0x80 + k;
  }
  // The five undefined bytes map back to themselves, which is the other half of the round trip in
  // Cp1252ToUtf8.
  if (cp == 0x81 || cp == 0x8D || cp == 0x8F || cp == 0x90 || cp == 0x9D) return static_cast<int>(cp);
  return -1;
}

char32_t FoldUpper(char32_t cp) {
  if (cp >= 'a' && cp <= 'z') return cp - 32;
  // 0xF7 is the division sign, which is no letter; à..þ become À..Þ.
  if (cp >= 0xE0 && cp <= 0xFE && cp != 0xF7) return cp - 32;
  // ÿ has its capital at U+0178 (Ÿ), outside Latin-1.
  if (cp == 0xFF) return 0x178;
  // š, ž and œ each sit one above their capitals.
  if (cp == 0x161 || cp == 0x17E || cp == 0x153) return cp - 1;
  return cp;
}

char32_t FoldLower(char32_t cp) {
  if (cp >= 'A' && cp <= 'Z') return cp + 32;
  // 0xD7 is the multiplication sign; ß (0xDF) lies outside the range and stays as it is.
  if (cp >= 0xC0 && cp <= 0xDE && cp != 0xD7) return cp + 32;
  if (cp == 0x178) return 0xFF;
  if (cp == 0x160 || cp == 0x17D || cp == 0x152) return cp + 1;
  return cp;
}

}  // namespace

int32_t NextCodePoint(std::string_view s, size_t* pos) {
  const size_t i = *pos;
  const unsigned char c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) {
    *pos = i + 1;
    return c;
  }
  *pos = i + 1;  // where an invalid sequence leaves it
  int len;
  uint32_t cp;
  // The lead byte fixes the sequence length. Continuation bytes (0x80..0xBF) and bytes 0xF8 and
  // above start no sequence.
  if ((c & 0xE0) == 0xC0) {
    len = 2;
    cp = c & 0x1F;
  } else if ((c & 0xF0) == 0xE0) {
    len = 3;
    cp = c & 0x0F;
  } else if ((c & 0xF8) == 0xF0) {
    len = 4;
    cp = c & 0x07;
  } else {
    return -1;
  }
  // A sequence cut off by the end of the text is invalid.
  if (i + len > s.size()) return -1;
  for (int k = 1; k < len; ++k) {
    const unsigned char cc = static_cast<unsigned char>(s[i + k]);
    if ((cc & 0xC0) != 0x80) return -1;
    cp = (cp << 6) | (cc & 0x3F);
  }
  // Smallest code point for each length, which rejects overlong forms. For example, C0 80 decodes
  // to 0, below 0x80, and returns -1.
  static constexpr uint32_t kMin[5] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return -1;
  *pos = i + len;
  return static_cast<int32_t>(cp);
}

void AppendUtf8(std::string* out, uint32_t cp) {
  if (cp < 0x80) {
    out->push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    // For example, U+00E9 gives C3 A9.
    out->push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

bool InCp1252(uint32_t cp) { return ToCp1252(cp) >= 0; }

std::u16string Utf8ToUtf16(std::string_view utf8) {
  std::u16string out;
  out.reserve(utf8.size());
  size_t i = 0;
  while (i < utf8.size()) {
    char32_t cp = DecodeUtf8(utf8, i);
    // Splits into a surrogate pair. For example, U+1F600 becomes 0xF600, giving D83D and DE00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
  return out;
}

std::string Utf16ToUtf8(std::u16string_view utf16) {
  std::string out;
  out.reserve(utf16.size());
  for (size_t i = 0; i < utf16.size(); ++i) {
    char32_t cp = utf16[i];
    // A high surrogate followed by a low one joins into a single code point, and both units are
    // consumed.
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 && utf16[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (utf16[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      // A lone high or low surrogate becomes U+FFFD.
      cp = 0xFFFD;
    }
    AppendUtf8(&out, cp);
  }
  return out;
}

std::string Cp1252ToUtf8(std::string_view ansi) {
  if (IsAscii(ansi)) return std::string(ansi);
  std::string out;
  out.reserve(ansi.size());
  for (char ch : ansi) {
    unsigned char c = static_cast<unsigned char>(ch);
    char32_t cp = c;
    // The five undefined bytes keep their own value as C1 controls; every other byte equals its
    // code point.
    if (c >= 0x80 && c < 0xA0 && kCp1252High[c - 0x80] != 0) cp = kCp1252High[c - 0x80];
    AppendUtf8(&out, cp);
  }
  return out;
}

std::string Utf8ToCp1252(std::string_view utf8) {
  if (IsAscii(utf8)) return std::string(utf8);
  std::string out;
  out.reserve(utf8.size());
  size_t i = 0;
  while (i < utf8.size()) {
    int b = ToCp1252(DecodeUtf8(utf8, i));
    // Invalid UTF-8 decodes to U+FFFD, which has no code page byte, so it also becomes '?'.
    out.push_back(b < 0 ? '?' : static_cast<char>(b));
  }
  return out;
}

bool FitsCp1252(std::string_view utf8) {
  if (IsAscii(utf8)) return true;
  size_t i = 0;
  while (i < utf8.size()) {
    if (ToCp1252(DecodeUtf8(utf8, i)) < 0) return false;
  }
  return true;
}

std::string ToUpperText(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  size_t i = 0;
  while (i < utf8.size()) AppendUtf8(&out, FoldUpper(DecodeUtf8(utf8, i)));
  return out;
}

std::string ToLowerText(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  size_t i = 0;
  while (i < utf8.size()) AppendUtf8(&out, FoldLower(DecodeUtf8(utf8, i)));
  return out;
}

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    // Compares one folded code point at a time, so texts of different byte lengths can still
    // match.
    if (FoldUpper(DecodeUtf8(a, i)) != FoldUpper(DecodeUtf8(b, j))) return false;
  }
  // Both texts must be used up, so a longer text never equals its prefix.
  return i == a.size() && j == b.size();
}

bool StartsWithIgnoreCase(std::string_view text, std::string_view prefix) {
  size_t i = 0, j = 0;
  while (j < prefix.size()) {
    // An empty prefix matches any text; a text shorter than the prefix fails.
    if (i >= text.size() || FoldUpper(DecodeUtf8(text, i)) != FoldUpper(DecodeUtf8(prefix, j))) return false;
  }
  return true;
}

bool EndsWithIgnoreCase(std::string_view text, std::string_view suffix) {
  // Folding keeps the length in bytes of every character, so the suffix is compared at the same offset.
  const std::string t = ToUpperText(text), s = ToUpperText(suffix);
  return t.size() >= s.size() && t.compare(t.size() - s.size(), s.size(), s) == 0;
}

}  // namespace qv::base
