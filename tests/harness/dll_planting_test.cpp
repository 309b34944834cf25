// A DLL planted beside a program, or in its current folder, under the name of a DLL the program loads by
// name is never loaded once the program has restricted the DLL search (the first call of every shipped
// program, platform/win32/dll_search.h). The planted DLL notes any load in its own folder.
//
// Under Wine the DLLs that Windows itself provides are always taken from Wine's own copies unless an
// override says otherwise, so the test plants a DLL of a name no system has. That the programs import
// nothing but KnownDLLs directly, and load every other system DLL only after the restriction, is checked on
// the built files by check-pe (harness_check_pe_rules, windows_programs_are_static_gui_pe).
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

namespace {

// Copies the probe and the planted DLL into a fresh folder, runs the probe there (current folder too) and
// tells whether the planted DLL was loaded.
bool PlantedDllLoaded(const char* folder_name, const char* args) {
  char temp[MAX_PATH];
  GetTempPathA(MAX_PATH, temp);
  std::string dir = std::string(temp) + "quarvel-planting\\";
  CreateDirectoryA(dir.c_str(), nullptr);
  dir += std::string(folder_name) + "\\";
  CreateDirectoryA(dir.c_str(), nullptr);
  const std::string marker = dir + "planted-dll-loaded";
  DeleteFileA(marker.c_str());
  EXPECT_TRUE(CopyFileA(PROBE_EXE, (dir + "probe.exe").c_str(), FALSE));
  EXPECT_TRUE(CopyFileA(PLANTED_DLL, (dir + "planted.dll").c_str(), FALSE));
  STARTUPINFOA si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  std::string cmd = "\"" + dir + "probe.exe\" " + args;
  EXPECT_TRUE(CreateProcessA(nullptr, &cmd[0], nullptr, nullptr, FALSE, 0, nullptr, dir.c_str(), &si, &pi));
  if (pi.hProcess) {
    EXPECT_EQ(WaitForSingleObject(pi.hProcess, 30000), WAIT_OBJECT_0);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
  }
  return GetFileAttributesA(marker.c_str()) != INVALID_FILE_ATTRIBUTES;
}

TEST(DllPlanting, TheRestrictedSearchNeverLoadsADllFromTheProgramsFolder) {
  EXPECT_TRUE(PlantedDllLoaded("open", "")) << "without the restriction the planted DLL is found";
  EXPECT_FALSE(PlantedDllLoaded("restricted", "restrict"));
}

}  // namespace
