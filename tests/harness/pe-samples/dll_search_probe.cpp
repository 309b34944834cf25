// Loads "planted.dll" by its bare name, as a program loads a system DLL it needs. With the argument
// "restrict" it first restricts the DLL search as every shipped program does at its start.
#include <windows.h>

#include "platform/win32/dll_search.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR command_line, int) {
  if (lstrcmpA(command_line, "restrict") == 0) qv::platform::win32::RestrictDllSearchToSystem32();
  HMODULE dll = LoadLibraryW(L"planted.dll");
  if (dll) FreeLibrary(dll);
  return 0;
}
