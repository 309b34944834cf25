/*
 * Reads and writes dialog item texts through the UTF-8/UTF-16 helpers W and U, finds the folder of
 * the running program, and keeps child controls anchored when a dialog is resized. Anchors works
 * in two steps: Capture records each listed control's rectangle in the dialog's client coordinates
 * together with the client size at that moment. Apply then offsets or stretches those recorded
 * rectangles by the change in client size. Apply does nothing until Capture has given it a dialog.
 */
#include "converter/win/win_util.h"

namespace qv::converter::win {

std::string GetItemText(HWND dialog, int id) { return WindowText(GetDlgItem(dialog, id)); }

void SetItemText(HWND dialog, int id, const std::string& text) { SetDlgItemTextW(dialog, id, W(text).c_str()); }

std::string ProgramFolder() {
  std::wstring path(32768, L'\0');
  // On failure GetModuleFileNameW returns 0, so the path and the result are empty.
  DWORD n = GetModuleFileNameW(nullptr, &path[0], static_cast<DWORD>(path.size()));
  path.resize(n);
  size_t slash = path.find_last_of(L"\\/");
  // With no separator the result is empty; "C:\Tools\conv.exe" gives "C:\Tools".
  return U(path.substr(0, slash == std::wstring::npos ? 0 : slash));
}

void Anchors::Capture(HWND dialog, const std::vector<std::pair<int, unsigned>>& rules) {
  dialog_ = dialog;
  RECT client;
  GetClientRect(dialog, &client);
  original_ = {client.right, client.bottom};
  items_.clear();
  for (const auto& r : rules) {
    HWND c = GetDlgItem(dialog, r.first);
    if (!c) continue;
    RECT rc;
    GetWindowRect(c, &rc);
    // Turns the rectangle's two corner points from screen into dialog client coordinates, the
    // frame that Apply later uses for positioning.
    MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&rc), 2);
    items_.push_back({c, rc, r.second});
  }
}

void Anchors::Apply() {
  if (!dialog_) return;
  RECT client;
  GetClientRect(dialog_, &client);
  // Example: a dialog captured 400 wide and widened to 450 gives dx 50, so a kMoveX control shifts
  // 50 right and a kGrowX control becomes 50 wider.
  int dx = client.right - original_.cx, dy = client.bottom - original_.cy;
  HDWP defer = BeginDeferWindowPos(static_cast<int>(items_.size()));
  for (const auto& i : items_) {
    RECT r = i.rect;
    if (i.flags & kMoveX) OffsetRect(&r, dx, 0);
    if (i.flags & kMoveY) OffsetRect(&r, 0, dy);
    if (i.flags & kGrowX) r.right += dx;
    if (i.flags & kGrowY) r.bottom += dy;
    // Shrinking below the captured size keeps each control at least 10 pixels wide and high
    // instead of inverting its rectangle.
    if (r.right < r.left + 10) r.right = r.left + 10;
    if (r.bottom < r.top + 10) r.bottom = r.top + 10;
    // If DeferWindowPos fails it returns null, so the remaining controls are skipped and
    // EndDeferWindowPos is not called.
    if (defer)
      defer = DeferWindowPos(defer, i.control, nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top,
                             SWP_NOZORDER | SWP_NOACTIVATE);
  }
  if (defer) EndDeferWindowPos(defer);
  InvalidateRect(dialog_, nullptr, TRUE);
}

}  // namespace qv::converter::win
