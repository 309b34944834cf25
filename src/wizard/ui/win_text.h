// UTF-8 <-> UTF-16 and window texts at the Win32 boundary, for the wizard's windows (the platform's helpers).
#pragma once

#include <windows.h>

#include <string>

#include "platform/win32/wide.h"
#include "platform/win32/window_text.h"

namespace qv::wizard::ui {

using platform::win32::U;
using platform::win32::W;

using platform::win32::WindowText;

}  // namespace qv::wizard::ui
