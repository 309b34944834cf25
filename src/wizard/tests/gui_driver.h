// Helpers of the Wine GUI tests: start install.exe on a medium, find its windows and controls, click,
// read texts, dismiss message boxes and save screenshots.
#pragma once

#include <windows.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/scramble.h"
#include "../../../tests/e2e/common/e2e_files.h"
#include "../../../tests/e2e/common/e2e_windows.h"

namespace qv::wizard::gui {

struct IdDef {
  const char* name;
  int page;
  int id;
  const char* kind;
};
inline const IdDef kIds[] = {
#include "wizard/ui/control_ids.inc"
};

inline int IdOf(const std::string& name) {
  for (const IdDef& d : kIds)
    if (name == d.name) return d.id;
  ADD_FAILURE() << "unknown control " << name;
  return -1;
}

using e2e::HostPath;
using e2e::WindowText;
using e2e::WriteAll;
using platform::win32::U;
using platform::win32::W;

inline std::string Script(const std::string& extra_program = "") {
  return "[Program]\r\n"
         "AppName=Demo\r\n"
         "ProductID=GuiDemo\r\n"
         "MajorProductVersion=2\r\n"
         "FilesSizeMain=0\r\n"
         "AppRegPathKey=\\Software\\Morvane\\GuiDemo\r\n"
         "AppRegPathKeyDBSrv=\\Software\\Morvane\\GuiDemoDB\r\n"
         "AppRegPathEntryDBSrv=InstallPath\r\n"
         "AppNormalPath=C:\\GuiDemo\r\n"
         "AppMainExe=fehlt.exe\r\n" +
         extra_program +
         "[Info]\r\nText=Testmedium\r\n"
         "[Komponents]\r\nK1=1\r\nK2=1\r\n"
         "[K1]\r\nKompName=Eins\r\nName=Erste Komponente\r\nDescription=Beschreibung eins\r\nDefault=1\r\n"
         "[K2]\r\nKompName=Zwei\r\nName=Zweite Komponente\r\n"
         "[StartExe]\r\nStartAppMainExe=1\r\n";
}

class Medium {
 public:
  explicit Medium(const std::string& name) {
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    folder_ = U(temp) + "wizgui-" + name + "\\";
    CreateDirectoryW(W(folder_).c_str(), nullptr);
    CopyFileW(W(HostPath(QV_INSTALL_EXE)).c_str(), W(folder_ + "install.exe").c_str(), FALSE);
  }
  // Copies a file of the source tree (a Unix path) into the medium under `name`.
  void CopyIn(const std::string& unix_path, const std::string& name) {
    ASSERT_TRUE(CopyFileW(W(HostPath(unix_path)).c_str(), W(folder_ + name).c_str(), FALSE)) << unix_path;
  }
  void WriteScript(const std::string& plain) { WriteAll(folder_ + "Install.ins", qv::base::ScrambleLines(plain)); }
  const std::string& folder() const { return folder_; }

 private:
  std::string folder_;
};

// install.exe of a medium, started in the medium's folder (ended by the destructor when still running).
class Process : public e2e::Process {
 public:
  Process(const Medium& m, const std::string& args)
      : e2e::Process(m.folder() + "install.exe", args, {m.folder(), {}}) {}
};

// Waits for a visible top-level dialog of the process whose caption starts with prefix.
inline HWND WaitDialog(DWORD pid, const std::string& prefix, DWORD ms = 15000) {
  return e2e::WaitTopWindow(
      pid, [&](HWND h) { return e2e::IsDialog(h) && WindowText(h).rfind(prefix, 0) == 0; }, ms);
}

// Waits for a visible dialog of the process that is none of `exclude`.
inline HWND WaitOtherDialog(DWORD pid, const std::vector<HWND>& exclude, DWORD ms = 15000) {
  return e2e::WaitTopWindow(
      pid, [&](HWND h) { return e2e::IsDialog(h) && std::find(exclude.begin(), exclude.end(), h) == exclude.end(); },
      ms);
}

inline HWND Ctl(HWND frame, const std::string& name) { return e2e::FindControl(frame, IdOf(name)); }

inline std::string CtlText(HWND frame, const std::string& name) { return WindowText(Ctl(frame, name)); }
inline bool Visible(HWND frame, const std::string& name) { return IsWindowVisible(Ctl(frame, name)) != FALSE; }
inline bool Enabled(HWND frame, const std::string& name) { return IsWindowEnabled(Ctl(frame, name)) != FALSE; }

inline void Click(HWND frame, const std::string& name) { SendMessageW(Ctl(frame, name), BM_CLICK, 0, 0); }

// Reads and dismisses a message box of the process; returns its text ("" when none appeared).
inline std::string DismissMessageBox(DWORD pid, const std::string& caption) {
  HWND box = WaitDialog(pid, caption);
  if (!box) return "";
  std::string text = e2e::MessageBoxText(box);
  HWND ok = GetDlgItem(box, IDOK);
  if (!ok) ok = GetDlgItem(box, IDYES);
  PostMessageW(box, WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(ok), BN_CLICKED), reinterpret_cast<LPARAM>(ok));
  return text;
}

// Drops files onto a window of another process: the DROPFILES block is written into that process.
inline void DropFiles(HANDLE process, HWND target, const std::vector<std::wstring>& files) {
  std::vector<unsigned char> block(sizeof(DROPFILES));
  DROPFILES df = {};
  df.pFiles = sizeof(DROPFILES);
  df.fWide = TRUE;
  memcpy(block.data(), &df, sizeof df);
  for (const std::wstring& f : files) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(f.c_str());
    block.insert(block.end(), p, p + (f.size() + 1) * sizeof(wchar_t));
  }
  block.push_back(0);
  block.push_back(0);
  void* remote = VirtualAllocEx(process, nullptr, block.size(), MEM_COMMIT, PAGE_READWRITE);
  ASSERT_NE(remote, nullptr);
  WriteProcessMemory(process, remote, block.data(), block.size(), nullptr);
  PostMessageW(target, WM_DROPFILES, reinterpret_cast<WPARAM>(remote), 0);
}

// Saves the screen of the X display as artifacts/<name>.png once everything on it has painted.
inline void Screenshot(const std::string& name) {
  e2e::SaveScreenshot(std::string(QV_ARTIFACT_DIR) + "/" + name + ".png");
}

}  // namespace qv::wizard::gui
