/*
 * Implements the pure text helpers: padding and time formatting built on ZeroPad, and a
 * command-line tokenizer whose NextParam moves a shared position that SplitParams drives. It also
 * holds case-insensitive lookups that rely on the encoding helpers, path and integer parsing, and
 * the packing of local times into DOS date-time words.
 */
#include "base/text.h"

#include "base/encoding.h"

namespace qv::base {

std::string ZeroPad(int64_t value, int width) {
  bool negative = value < 0;
  // Negating in unsigned arithmetic gives the magnitude even for INT64_MIN, whose negation would
  // overflow int64.
  uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  std::string digits = std::to_string(magnitude);
  // The '-' takes one of the width places: (-7, 3) pads to the two digits "07", giving "-07".
  int target = negative ? width - 1 : width;
  if (static_cast<int>(digits.size()) < target) digits.insert(0, target - digits.size(), '0');
  return negative ? "-" + digits : digits;
}

std::string FormatElapsed(uint32_t ms) {
  // The text is built right to left. For 61500: ".500" first, then seconds 61 % 60 = 1 give
  // "01.500", then minutes 1 give "01:01.500". That is nine characters, so no blanks are added.
  std::string result = "." + ZeroPad(ms % 1000, 3);
  result = ZeroPad((ms / 1000) % 60, 2) + result;
  if (ms / 60000 != 0) {
    result = ZeroPad((ms / 60000) % 60, 2) + ":" + result;
    if (ms / 3600000 != 0) result = ZeroPad(ms / 3600000, 2) + ":" + result;
  }
  while (result.size() <= 8) result.insert(0, 1, ' ');
  return result;
}

bool StrIsTrue(std::string_view text) {
  std::string u = ToUpperText(text);
  return u == "1" || u == "J" || u == "T" || u == "Y" || u == "JA" || u == "TRUE" || u == "YES";
}

std::string NextParam(std::string_view text, size_t& pos) {
  constexpr size_t kMax = 4096;
  // Skip separators and empty quote pairs.
  while (pos < text.size()) {
    unsigned char c = static_cast<unsigned char>(text[pos]);
    if (c >= 1 && c <= 32) {
      ++pos;
    } else if (c == '"' && pos + 1 < text.size() && text[pos + 1] == '"') {
      pos += 2;
    } else {
      break;
    }
  }
  std::string out;
  bool quoted = false;
  while (pos < text.size()) {
    unsigned char c = static_cast<unsigned char>(text[pos]);
    // A NUL ends the parameter without advancing pos, which SplitParams sees as no progress.
    if (c == 0) break;
    if (c == '"') {
      quoted = !quoted;
      ++pos;
      continue;
    }
    // The separator is left at pos, and the next call's skip loop consumes it.
    if (!quoted && c <= 32) break;
    // Bytes beyond the limit are still consumed, so an overlong parameter ends at its real end.
    if (out.size() < kMax) out.push_back(static_cast<char>(c));
    ++pos;
  }
  return out;
}

std::vector<std::string> SplitParams(std::string_view text) {
  std::vector<std::string> params;
  size_t pos = 0;
  while (true) {
    size_t before = pos;
    std::string p = NextParam(text, pos);
    if (p.empty() && pos >= text.size()) break;
    if (pos == before) break;  // no progress (a NUL byte ends the text)
    params.push_back(std::move(p));
  }
  return params;
}

bool FindParamValue(const std::vector<std::string>& params, std::string_view name, std::string* value) {
  for (const std::string& p : params) {
    size_t eq = p.find('=');
    // Without '=' the key is empty, so such a parameter matches only an empty name. In that case
    // eq + 1 wraps to 0 and the whole parameter becomes the value.
    std::string_view key = eq == std::string::npos ? std::string_view() : std::string_view(p).substr(0, eq);
    if (EqualsIgnoreCase(key, name)) {
      if (value) *value = p.substr(eq + 1);
      return true;
    }
  }
  return false;
}

bool TextInList(std::string_view text, const std::vector<std::string>& list) {
  for (const std::string& s : list) {
    if (EqualsIgnoreCase(s, text)) return true;
  }
  return false;
}

std::string PathWithBackslash(std::string_view path) {
  if (path.empty()) return std::string();
  std::string out(path);
  // "C:\A\\" loses one backslash, "C:\A" gains one and "C:\A\" stays; at most one surplus
  // backslash is removed.
  if (out.size() >= 2 && out[out.size() - 1] == '\\' && out[out.size() - 2] == '\\') {
    out.pop_back();
  } else if (out.back() != '\\') {
    out.push_back('\\');
  }
  return out;
}

std::string Trim(std::string_view text) {
  size_t b = 0, e = text.size();
  while (b < e && static_cast<unsigned char>(text[b]) <= 32) ++b;
  while (e > b && static_cast<unsigned char>(text[e - 1]) <= 32) --e;
  return std::string(text.substr(b, e - b));
}

std::string FileNameOf(std::string_view path) {
  size_t p = path.find_last_of("\\/:");
  return std::string(p == std::string_view::npos ? path : path.substr(p + 1));
}

bool ParseInteger(std::string_view text, int64_t* value, int64_t min, int64_t max) {
  size_t b = 0, e = text.size();
  while (b < e && static_cast<unsigned char>(text[b]) <= 32) ++b;
  while (e > b && static_cast<unsigned char>(text[e - 1]) <= 32) --e;
  bool negative = false;
  if (b < e && (text[b] == '+' || text[b] == '-')) negative = text[b++] == '-';
  if (b == e) return false;
  // Accumulated as a negative number, whose range reaches one further than the positive one.
  int64_t v = 0;
  for (size_t i = b; i < e; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    int digit = text[i] - '0';
    // v * 10 - digit stays >= INT64_MIN exactly when v >= (INT64_MIN + digit) / 10, since the
    // division rounds toward zero. For "-9223372036854775808" the last digit 8 meets the bound
    // -922337203685477580 exactly, while a 9 would fail.
    if (v < (INT64_MIN + digit) / 10) return false;
    v = v * 10 - digit;
  }
  if (!negative) {
    if (v == INT64_MIN) return false;
    v = -v;
  }
  if (v < min || v > max) return false;
  *value = v;
  return true;
}

int IntegerOr(std::string_view text, int fallback) {
  int64_t v = 0;
  return ParseInteger(text, &v, INT_MIN, INT_MAX) ? static_cast<int>(v) : fallback;
}

std::string VersionStamp(uint32_t ms, uint32_t ls) {
  return ZeroPad(ms >> 16, 3) + "." + ZeroPad(ms & 0xFFFF, 3) + "." + ZeroPad(ls >> 16, 3) + "." +
         ZeroPad(ls & 0xFFFF, 3);
}

std::string DateStamp(const LocalTime& t) {
  return ZeroPad(t.day, 2) + ZeroPad(t.month, 2) + ZeroPad(t.year, 4) + "." + ZeroPad(t.hour, 2) +
         ZeroPad(t.minute, 2) + ZeroPad(t.second, 2);
}

uint32_t PackDosDateTime(const LocalTime& t) {
  // The year is clamped to fit the seven bits of year - 1980, that is 0..127.
  int year = t.year < 1980 ? 1980 : (t.year > 2107 ? 2107 : t.year);
  uint32_t date = static_cast<uint32_t>(((year - 1980) << 9) | ((t.month & 15) << 5) | (t.day & 31));
  // Each field is masked to its bit width and seconds are halved, so 59 packs as 29 and unpacks as
  // 58.
  uint32_t time = static_cast<uint32_t>(((t.hour & 31) << 11) | ((t.minute & 63) << 5) | ((t.second / 2) & 31));
  return date << 16 | time;
}

LocalTime UnpackDosDateTime(uint32_t dos) {
  LocalTime t;
  uint32_t date = dos >> 16, time = dos & 0xFFFF;
  t.year = 1980 + static_cast<int>(date >> 9);
  t.month = static_cast<int>((date >> 5) & 15);
  t.day = static_cast<int>(date & 31);
  t.hour = static_cast<int>(time >> 11);
  t.minute = static_cast<int>((time >> 5) & 63);
  t.second = static_cast<int>((time & 31) * 2);
  return t;
}

}  // namespace qv::base
