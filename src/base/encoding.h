// Text encodings. Inside the programs text is UTF-8; the Win32 boundary speaks UTF-16 and the ANSI files
// (trace log, install.log, Install.ins, System.dat, INI and parameter files) are Windows-1252.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qv::base {

// Invalid UTF-8 sequences become U+FFFD; never fails.
std::u16string Utf8ToUtf16(std::string_view utf8);
// Unpaired surrogates become U+FFFD; never fails.
std::string Utf16ToUtf8(std::u16string_view utf16);

// Windows-1252 bytes -> UTF-8. The five bytes that have no character in the code page (0x81, 0x8D, 0x8F,
// 0x90, 0x9D) map to the C1 control points of the same value, as the Windows conversion does, so every
// byte string survives Cp1252ToUtf8 followed by Utf8ToCp1252 unchanged.
std::string Cp1252ToUtf8(std::string_view ansi);
// UTF-8 -> Windows-1252. Characters the code page cannot hold become '?'.
std::string Utf8ToCp1252(std::string_view utf8);
// True when every character of the UTF-8 text has a Windows-1252 byte.
bool FitsCp1252(std::string_view utf8);
// Whether a code point has a Windows-1252 byte (the five C1 controls without a character included).
bool InCp1252(uint32_t cp);

// The code point of the UTF-8 sequence at s[*pos] (REQUIRES *pos < s.size()); *pos moves past it. -1 for a
// byte that starts no valid sequence (overlong, surrogate, beyond U+10FFFF, cut short): *pos moves one byte.
int32_t NextCodePoint(std::string_view s, size_t* pos);
// Appends the UTF-8 form of code point cp (REQUIRES cp <= 0x10FFFF).
void AppendUtf8(std::string* out, uint32_t cp);

// Case folding for comparisons that "ignore case" the way the German Windows locale does for the
// characters of Windows-1252: ASCII letters and the Latin-1 letters (ä/Ä, ö/Ö, ü/Ü, é/É, ...).
std::string ToUpperText(std::string_view utf8);
std::string ToLowerText(std::string_view utf8);
bool EqualsIgnoreCase(std::string_view a, std::string_view b);
bool StartsWithIgnoreCase(std::string_view text, std::string_view prefix);
bool EndsWithIgnoreCase(std::string_view text, std::string_view suffix);

}  // namespace qv::base
