// Helpers of the converter's tests under Wine: paths of the build machine.
#pragma once

#include <string>

#include "platform/win32/wide.h"

namespace qv::converter::winetest {

using platform::win32::U;
using platform::win32::W;

// A path of the build machine as Wine sees it.
inline std::wstring HostPath(const std::string& unixPath) {
  std::wstring p = L"Z:" + W(unixPath);
  for (auto& c : p)
    if (c == L'/') c = L'\\';
  return p;
}

}  // namespace qv::converter::winetest
