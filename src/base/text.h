// Small text helpers shared by every program (pure functions, no OS access).
#pragma once

#include <climits>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qv::base {

// Decimal digits of |value| left-padded with '0' to `width` characters (width - 1 when negative), then
// '-' in front of a negative value: (7,3) -> "007", (-7,3) -> "-07", (1234,3) -> "1234".
std::string ZeroPad(int64_t value, int width);

// Interval text of the trace log: "ss.mmm", "mm:ss.mmm" from one minute, "hh:mm:ss.mmm" from one hour
// (hours not reduced modulo 24), left-padded with blanks to at least 9 characters.
// 15 -> "   00.015", 61500 -> "01:01.500", 3723004 -> "01:02:03.004".
std::string FormatElapsed(uint32_t milliseconds);

// True exactly for "1", "J", "T", "Y", "JA", "TRUE", "YES" in any case; blanks around make it false.
bool StrIsTrue(std::string_view text);

// Command-line tokenizer. Starting at `pos`, skips bytes 1..32 and any pair of adjacent double quotes,
// then collects bytes >= 33 up to the next blank or control byte; a section in double quotes is copied
// without its quotes and may contain blanks. At most 4096 bytes are collected (the rest of an overlong
// parameter is skipped). Returns the parameter (empty at the end of the text) and advances `pos`.
std::string NextParam(std::string_view text, size_t& pos);
// All parameters of a command-line tail, in order.
std::vector<std::string> SplitParams(std::string_view text);

// For the first parameter whose part before the first '=' equals `name` ignoring case, stores the part
// after the '=' in `value` and returns true. A parameter without '=' has an empty name part.
bool FindParamValue(const std::vector<std::string>& params, std::string_view name, std::string* value);

// True when any element equals `text` ignoring case.
bool TextInList(std::string_view text, const std::vector<std::string>& list);

// "" stays ""; otherwise exactly one final backslash: C:\A -> C:\A\, C:\A\ unchanged, C:\A\\ -> C:\A\.
std::string PathWithBackslash(std::string_view path);

// Blanks and control characters (bytes <= 32) removed at both ends.
std::string Trim(std::string_view text);

namespace internal {
template <typename Char>
std::basic_string<Char> FolderOf(std::basic_string_view<Char> path) {
  static constexpr Char kSeparators[] = {Char('\\'), Char('/'), Char(':'), Char(0)};
  const size_t p = path.find_last_of(kSeparators);
  return p == std::basic_string_view<Char>::npos ? std::basic_string<Char>()
                                                 : std::basic_string<Char>(path.substr(0, p + 1));
}
}  // namespace internal

// The folder part of a path, up to and including its last '\\', '/' or ':' ("" when there is none):
// "C:\a\b.txt" -> "C:\a\", "C:b.txt" -> "C:", "b.txt" -> "". The UTF-16 form serves the Win32 boundary;
// both are inline so that programs which link no library of ours (the remover) use them too.
inline std::string FolderOf(std::string_view path) { return internal::FolderOf(path); }
inline std::wstring FolderOf(std::wstring_view path) { return internal::FolderOf(path); }
// The part after the last '\\', '/' or ':': "C:\a\b.txt" -> "b.txt".
std::string FileNameOf(std::string_view path);

// A decimal integer: blanks and control characters around it ignored, an optional '+' or '-', then at
// least one digit and nothing else; false when the text is not one or the value leaves [min, max].
bool ParseInteger(std::string_view text, int64_t* value, int64_t min = INT64_MIN, int64_t max = INT64_MAX);
// The integer of `text`, or `fallback` when ParseInteger fails for the range of int.
int IntegerOr(std::string_view text, int fallback);

// Version stamp that sorts under plain string comparison: the four 16-bit parts of the file version,
// each ZeroPad(.., 3), joined by '.': 2.10.0.123 -> "002.010.000.123", 12.0.0.1045 -> "012.000.000.1045".
std::string VersionStamp(uint32_t version_ms, uint32_t version_ls);

// Local broken-down time of a file's modification (used when a file has no version).
struct LocalTime {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, millisecond = 0;
};
// "ddmmyyyy.hhnnss", for example 24122007.153000.
std::string DateStamp(const LocalTime& t);

// MS-DOS date and time as stored in ZIP entries and archive rows: date in the high 16 bits
// (year-1980 << 9 | month << 5 | day), time in the low 16 bits (hour << 11 | minute << 5 | second / 2).
// Years outside 1980..2107 are clamped; odd seconds round down.
uint32_t PackDosDateTime(const LocalTime& t);
LocalTime UnpackDosDateTime(uint32_t dos);

}  // namespace qv::base
