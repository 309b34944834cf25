// A program for the program checker's own test (check-pe-test): it uses VERSION.dll, a system DLL that is
// not a KnownDLL, so that its import table shows how it was linked.
#include <windows.h>

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  DWORD handle = 0;
  return static_cast<int>(GetFileVersionInfoSizeW(L"kernel32.dll", &handle) != 0);
}
