// UTF-8 <-> UTF-16 at the Win32 boundary.
#pragma once

#include <string>

#include "base/encoding.h"
#include "platform/win32/wide.h"

namespace qv::uninstaller {

using platform::win32::U;
using platform::win32::W;

// printf-like replacement of "%s" in order (the texts hold no other format characters).
inline std::string Fill(const std::string& pattern, const std::string& a, const std::string& b = std::string()) {
  std::string out;
  int used = 0;
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '%' && i + 1 < pattern.size() && pattern[i + 1] == 's') {
      out += used++ == 0 ? a : b;
      ++i;
    } else {
      out += pattern[i];
    }
  }
  return out;
}

}  // namespace qv::uninstaller
