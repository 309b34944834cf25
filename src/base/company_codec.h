// Byte form of the enciphered company data file "COMPANY.DAT".
//
//   stored = Blowfish-ECB(key, plain || pad)
//
// - plain: the file's text as ANSI (Windows-1252) bytes, lines ended by CR LF, exactly as in the plain file.
// - pad: 1..8 bytes, each holding the pad length (PKCS#7 style with the Blowfish block of 8 bytes), so
//   the padded length is a positive multiple of 8 and the pad is always present and checkable.
// - key: the bytes of the key text (ANSI), at most 56 bytes (448 bits, Blowfish's maximum); a longer text
//   is cut to its first 56 bytes. Blowfish's own key schedule uses them as they are.
// - no header, no IV (ECB), no checksum: a wrong key shows up as bad padding or a missing marker line.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/status.h"

namespace qv::base {

// The marker that the first line of a (plain or deciphered) company file must hold.
constexpr char kCompanyMarker[] = "CompanyDatVer2.3";

// The built-in default key (56 characters). The program keeps it only scrambled and unscrambles it here;
// callers treat it as the default of a setting (see the runtime's CompanyKey()).
std::string DefaultCompanyKey();

// Enciphers plain text. kInvalidArgument for an empty key.
Result<std::string> EncipherCompanyData(std::string_view plain, std::string_view key);
// Deciphers stored bytes. kCorrupt when the length is no positive multiple of 8 or the padding is bad;
// kInvalidArgument for an empty key.
Result<std::string> DecipherCompanyData(std::string_view stored, std::string_view key);

// True when `text` is a plain company file: more than 32 lines and the first line is the marker.
bool IsPlainCompanyText(std::string_view text);

// Splits text into lines at CR LF, LF or a lone CR (the last line without an ending counts when not empty).
std::vector<std::string> SplitLines(std::string_view text);

}  // namespace qv::base
