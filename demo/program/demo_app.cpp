// The demo product's main program (and, built with DEMO_STARTER, its workstation starter): one window
// that shows the product name, the version from the program's own version resource and its folder.
#include <windows.h>

#include <string>

#include "demo_version.h"
#include "platform/win32/dll_search.h"

namespace {

// Full path of the running program, taken from the returned character count.
std::wstring ModulePath() {
  wchar_t buf[MAX_PATH];
  DWORD n = GetModuleFileNameW(nullptr, buf, MAX_PATH);
  return std::wstring(buf, n);
}

// "1.0.0.7" from the fixed file version of the running program ("?" when it has none).
std::wstring OwnVersion() {
  std::wstring path = ModulePath();
  DWORD handle = 0;
  // A size of 0 means the file has no version resource.
  DWORD size = GetFileVersionInfoSizeW(path.c_str(), &handle);
  if (size == 0) return L"?";
  std::string data(size, '\0');
  if (!GetFileVersionInfoW(path.c_str(), 0, size, data.data())) return L"?";
  VS_FIXEDFILEINFO* info = nullptr;
  UINT len = 0;
  // The root block "\\" yields the VS_FIXEDFILEINFO structure.
  if (!VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&info), &len) || !info) return L"?";
  return std::to_wstring(HIWORD(info->dwFileVersionMS)) + L"." + std::to_wstring(LOWORD(info->dwFileVersionMS)) + L"." +
         std::to_wstring(HIWORD(info->dwFileVersionLS)) + L"." + std::to_wstring(LOWORD(info->dwFileVersionLS));
}

std::wstring Folder() {
  std::wstring p = ModulePath();
  // Keeps the trailing backslash so a file name can be appended directly. Without a backslash,
  // npos + 1 wraps to 0 and the result is empty.
  return p.substr(0, p.find_last_of(L'\\') + 1);
}

// The main program notes each start in "DemoApp.ini" beside itself (removed by the uninstaller through
// the script's [Uninstall] DeleteFile1).
void NoteStart() {
#ifndef DEMO_STARTER
  SYSTEMTIME t;
  GetLocalTime(&t);
  wchar_t text[64];
  // Day, month, four-digit year, hour and minute, each padded with zeros.
  wsprintfW(text, L"%02d.%02d.%04d %02d:%02d", t.wDay, t.wMonth, t.wYear, t.wHour, t.wMinute);
  // WritePrivateProfileStringW creates the file when it is missing and replaces an earlier value
  // of the key.
  WritePrivateProfileStringW(L"Demo", L"LetzterStart", text, (Folder() + L"DemoApp.ini").c_str());
#endif
}

std::wstring Lines() {
#ifdef DEMO_STARTER
  std::wstring kind = L"Arbeitsplatz-Starter";
#else
  std::wstring kind = L"Hauptprogramm";
#endif
  // \x2013 is an en dash between the product name and the program kind.
  return std::wstring(DEMO_PRODUCT_W) + L" \x2013 " + kind + L"\r\n\r\nVersion " + OwnVersion() +
         L"\r\n\r\nInstalliert in:\r\n" + Folder() + L"\r\n\r\nDies ist ein Demonstrationsprodukt von Morvane.";
}

LRESULT CALLBACK WndProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_CREATE: {
      // Text control with id 100, sized to take the lines built by Lines.
      HWND text = CreateWindowExW(0, L"STATIC", Lines().c_str(), WS_CHILD | WS_VISIBLE | SS_LEFT, 20, 20, 440, 200,
                                  hwnd, reinterpret_cast<HMENU>(100), nullptr, nullptr);
      // TRUE redraws the control at once with the new font.
      SendMessageW(text, WM_SETFONT, reinterpret_cast<WPARAM>(GetStockObject(DEFAULT_GUI_FONT)), TRUE);
      // The literal is split after \x00DF because 'e' is a hex digit and would otherwise join the
      // escape. Id IDOK routes the click to the WM_COMMAND case.
      HWND ok = CreateWindowExW(0, L"BUTTON",
                                L"Schlie\x00DF"
                                L"en",
                                WS_CHILD | WS_VISIBLE | BS_DEFPUSHBUTTON, 370, 230, 90, 26, hwnd,
                                reinterpret_cast<HMENU>(IDOK), nullptr, nullptr);
      SendMessageW(ok, WM_SETFONT, reinterpret_cast<WPARAM>(GetStockObject(DEFAULT_GUI_FONT)), TRUE);
      // Returning 0 lets creation go on; -1 would make CreateWindowExW fail.
      return 0;
    }
    case WM_COMMAND:
      // DestroyWindow leads to WM_DESTROY, which posts the quit message that ends the loop in
      // wWinMain.
      if (LOWORD(wp) == IDOK) DestroyWindow(hwnd);
      return 0;
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
    default:
      return DefWindowProcW(hwnd, msg, wp, lp);
  }
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int show) {
  // Runs before every other step of the program.
  qv::platform::win32::RestrictDllSearchToSystem32();
  NoteStart();
  WNDCLASSW wc{};
  wc.lpfnWndProc = WndProc;
  wc.hInstance = instance;
  wc.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
  // System colour brushes are given as the colour index plus one.
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  wc.hIcon = LoadIconW(nullptr, reinterpret_cast<LPCWSTR>(IDI_APPLICATION));
  wc.lpszClassName = L"QuarvelDemoWindow";
  RegisterClassW(&wc);
  // Fixed size with no resize or maximise style.
  HWND hwnd = CreateWindowExW(0, wc.lpszClassName, DEMO_PRODUCT_W, WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU,
                              CW_USEDEFAULT, CW_USEDEFAULT, 500, 310, nullptr, nullptr, instance, nullptr);
  if (!hwnd) return 1;
  ShowWindow(hwnd, show);
  MSG m;
  // GetMessageW returns 0 for WM_QUIT and -1 on error; both end the loop.
  while (GetMessageW(&m, nullptr, 0, 0) > 0) {
    // IsDialogMessageW gives Tab between controls and lets Enter press the default IDOK button.
    if (!IsDialogMessageW(hwnd, &m)) {
      TranslateMessage(&m);
      DispatchMessageW(&m);
    }
  }
  return 0;
}
