// UTF-8 <-> UTF-16 at the Win32 boundary: the one conversion that the Windows code of the suite uses
// (text is UTF-8 everywhere else). Invalid input becomes U+FFFD as base/encoding.h describes.
#pragma once

#include <string>
#include <string_view>

#include "base/encoding.h"

namespace qv::platform::win32 {

// UTF-8 -> UTF-16 for a W function of Windows.
inline std::wstring W(std::string_view utf8) {
  const std::u16string u = base::Utf8ToUtf16(utf8);
  return std::wstring(u.begin(), u.end());
}

// UTF-16 from Windows -> UTF-8.
inline std::string U(std::wstring_view wide) {
  return base::Utf16ToUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(wide.data()), wide.size()));
}
inline std::string U(const wchar_t* wide, size_t n) { return U(std::wstring_view(wide, n)); }

}  // namespace qv::platform::win32
