// The gauge dialog as a plain window: the caption in the title bar, the bar painted by the window itself.
#include <windows.h>

#include "base/encoding.h"
#include "runtime/gauge.h"

namespace qv::runtime {
namespace {

constexpr wchar_t kClass[] = L"QvGaugeDlg";

LRESULT CALLBACK GaugeProc(HWND h, UINT msg, WPARAM w, LPARAM l) {
  switch (msg) {
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(h, &ps);
      RECT r;
      GetClientRect(h, &r);
      auto* dlg = reinterpret_cast<TGaugeDlg*>(GetWindowLongPtrW(h, GWLP_USERDATA));
      RECT bar = {r.left + 16, r.top + 20, r.right - 16, r.top + 44};
      FillRect(dc, &r, GetSysColorBrush(COLOR_BTNFACE));
      FrameRect(dc, &bar, GetSysColorBrush(COLOR_BTNSHADOW));
      if (dlg && dlg->steps() > 0) {
        RECT done = bar;
        InflateRect(&done, -2, -2);
        done.right = done.left + MulDiv(done.right - done.left, dlg->position(), dlg->steps());
        FillRect(dc, &done, GetSysColorBrush(COLOR_HIGHLIGHT));
      }
      EndPaint(h, &ps);
      return 0;
    }
    case WM_CLOSE:
      return 0;  // closed by its owner only
    default:
      return DefWindowProcW(h, msg, w, l);
  }
}

// Repaints the thread's windows; input waits until the work is done, so no handler of the window runs in
// the middle of it.
void Pump() {
  MSG m;
  while (PeekMessageW(&m, nullptr, WM_PAINT, WM_PAINT, PM_REMOVE)) DispatchMessageW(&m);
}

}  // namespace

struct TGaugeDlg::Window {
  HWND hwnd = nullptr;
  HCURSOR previous_cursor = nullptr;
};

TGaugeDlg::TGaugeDlg() : window_(std::make_unique<Window>()) {}
TGaugeDlg::~TGaugeDlg() { Close(); }

void TGaugeDlg::Show(const std::string& caption, int steps) {
  Close();
  steps_ = steps < 1 ? 1 : steps;
  position_ = 0;
  WNDCLASSW wc{};
  wc.lpfnWndProc = GaugeProc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_WAIT));
  wc.lpszClassName = kClass;
  RegisterClassW(&wc);  // fails harmlessly when already registered
  HWND owner = GetActiveWindow();
  RECT area = {0, 0, 360, 64};
  AdjustWindowRectEx(&area, WS_POPUP | WS_CAPTION, FALSE, WS_EX_DLGMODALFRAME | WS_EX_TOPMOST);
  int w = area.right - area.left, h = area.bottom - area.top;
  RECT o;
  if (!owner || !GetWindowRect(owner, &o)) SystemParametersInfoW(SPI_GETWORKAREA, 0, &o, 0);
  std::u16string title = base::Utf8ToUtf16(caption);
  window_->hwnd = CreateWindowExW(WS_EX_DLGMODALFRAME | WS_EX_TOPMOST, kClass, reinterpret_cast<LPCWSTR>(title.c_str()),
                                  WS_POPUP | WS_CAPTION, o.left + (o.right - o.left - w) / 2,
                                  o.top + (o.bottom - o.top - h) / 2, w, h, owner, nullptr, wc.hInstance, nullptr);
  if (!window_->hwnd) return;
  SetWindowLongPtrW(window_->hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  ShowWindow(window_->hwnd, SW_SHOWNORMAL);
  window_->previous_cursor = SetCursor(LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_WAIT)));  // hourglass
  UpdateWindow(window_->hwnd);
  Pump();
}

void TGaugeDlg::StepIt() {
  if (position_ < steps_) ++position_;
  if (!window_->hwnd) return;
  InvalidateRect(window_->hwnd, nullptr, FALSE);
  UpdateWindow(window_->hwnd);
  Pump();
}

void TGaugeDlg::Close() {
  if (window_ && window_->hwnd) {
    DestroyWindow(window_->hwnd);
    window_->hwnd = nullptr;
    SetCursor(window_->previous_cursor);
  }
}

}  // namespace qv::runtime
