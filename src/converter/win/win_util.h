// Small helpers of the converter's windows: UTF-8 <-> UTF-16 at the Win32 boundary, control texts, the
// anchoring of child controls when a dialog is resized, and a catch barrier for dialog procedures.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "platform/win32/wide.h"
#include "platform/win32/window_text.h"

namespace qv::converter::win {

using platform::win32::U;
using platform::win32::W;
using platform::win32::WindowText;
std::string GetItemText(HWND dialog, int id);
void SetItemText(HWND dialog, int id, const std::string& text);
// The folder of the program file, without a trailing backslash.
std::string ProgramFolder();

// Keeps child controls in place when their dialog changes size: each listed control moves with the right
// and/or bottom edge, or grows with it.
enum : unsigned { kMoveX = 1, kMoveY = 2, kGrowX = 4, kGrowY = 8 };
class Anchors {
 public:
  // Records the current positions; call once after the dialog's controls exist.
  void Capture(HWND dialog, const std::vector<std::pair<int, unsigned>>& rules);
  void Apply();

 private:
  struct Item {
    HWND control;
    RECT rect;
    unsigned flags;
  };
  HWND dialog_ = nullptr;
  SIZE original_{};
  std::vector<Item> items_;
};

}  // namespace qv::converter::win
