// The text of a window or control of this process as UTF-8 (the W function below).
#pragma once

#include <windows.h>

#include <string>

#include "platform/win32/wide.h"

namespace qv::platform::win32 {

// GetWindowTextW of `window`; "" for a null window or one without text.
inline std::string WindowText(HWND window) {
  const int n = GetWindowTextLengthW(window);
  if (n <= 0) return std::string();
  std::wstring text(static_cast<size_t>(n) + 1, L'\0');
  const int got = GetWindowTextW(window, &text[0], n + 1);
  text.resize(got > 0 ? static_cast<size_t>(got) : 0);
  return U(text);
}

}  // namespace qv::platform::win32
