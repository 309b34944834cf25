// Helpers of the converter's tests under Wine: UTF-8 <-> UTF-16 and paths of the build machine.
#pragma once

#include <string>

#include "base/encoding.h"

namespace qv::converter::winetest {

inline std::wstring W(const std::string& s) {
  std::u16string u = base::Utf8ToUtf16(s);
  return std::wstring(u.begin(), u.end());
}

inline std::string U(const std::wstring& w) { return base::Utf16ToUtf8(std::u16string(w.begin(), w.end())); }

// A path of the build machine as Wine sees it.
inline std::wstring HostPath(const std::string& unixPath) {
  std::wstring p = L"Z:" + W(unixPath);
  for (auto& c : p)
    if (c == L'/') c = L'\\';
  return p;
}

}  // namespace qv::converter::winetest
