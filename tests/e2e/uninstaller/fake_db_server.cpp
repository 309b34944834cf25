// Stands in for the database server's messaging window in the uninstaller scenarios: a top-level window of
// the class "TnxSrvMessagesDialog" titled "nxSrvMessagesDialog" that answers message 0x14F1 with
// lParam 0xFEFF with the connection count given as argument 1, and ends on lParam 0xFEFE.
#include <windows.h>

#include <cstdlib>

namespace {

int g_connections = 0;

LRESULT CALLBACK Proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  if (msg == 0x14F1 && wparam == 0 && lparam == 0xFEFF) return g_connections;
  if (msg == 0x14F1 && wparam == 0 && lparam == 0xFEFE) {
    DestroyWindow(hwnd);
    return 0;
  }
  if (msg == WM_DESTROY) {
    PostQuitMessage(0);
    return 0;
  }
  return DefWindowProcW(hwnd, msg, wparam, lparam);
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR cmdline, int) {
  g_connections = std::atoi(cmdline);
  WNDCLASSW wc{};
  wc.lpfnWndProc = Proc;
  wc.hInstance = instance;
  wc.lpszClassName = L"TnxSrvMessagesDialog";
  RegisterClassW(&wc);
  CreateWindowExW(0, wc.lpszClassName, L"nxSrvMessagesDialog", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, instance,
                  nullptr);
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
  return 0;
}
