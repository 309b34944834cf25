// Drives the real install.exe under Wine through window messages: start-up failures, "/?", the single
// instance rule, the first single-user installation page by page (texts, button states, screenshots)
// and the silent run.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "base/scramble.h"

namespace {

struct IdDef {
  const char* name;
  int page;
  int id;
  const char* kind;
};
const IdDef kIds[] = {
#include "wizard/ui/control_ids.inc"
};

int IdOf(const std::string& name) {
  for (const IdDef& d : kIds)
    if (name == d.name) return d.id;
  ADD_FAILURE() << "unknown control " << name;
  return -1;
}

std::wstring W(const std::string& s) {
  int n = MultiByteToWideChar(CP_UTF8, 0, s.c_str(), -1, nullptr, 0);
  std::wstring w(n, L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.c_str(), -1, &w[0], n);
  w.resize(n - 1);
  return w;
}

std::string U(const std::wstring& w) {
  int n = WideCharToMultiByte(CP_UTF8, 0, w.c_str(), -1, nullptr, 0, nullptr, nullptr);
  std::string s(n, '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.c_str(), -1, &s[0], n, nullptr, nullptr);
  s.resize(n - 1);
  return s;
}

std::string Text(HWND h) {
  wchar_t buf[4096] = {0};
  SendMessageW(h, WM_GETTEXT, 4096, reinterpret_cast<LPARAM>(buf));
  return U(buf);
}

// Unix path of the build folder's program -> Wine path.
std::string WinePath(std::string unix_path) {
  for (char& c : unix_path)
    if (c == '/') c = '\\';
  return "Z:" + unix_path;
}

void WriteFileText(const std::string& path, const std::string& text) {
  FILE* f = _wfopen(W(path).c_str(), L"wb");
  ASSERT_NE(f, nullptr) << path;
  fwrite(text.data(), 1, text.size(), f);
  fclose(f);
}

std::string Script(const std::string& extra_program = "") {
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
    CopyFileW(W(WinePath(QV_INSTALL_EXE)).c_str(), W(folder_ + "install.exe").c_str(), FALSE);
  }
  void WriteScript(const std::string& plain) { WriteFileText(folder_ + "Install.ins", qv::base::ScrambleLines(plain)); }
  const std::string& folder() const { return folder_; }

 private:
  std::string folder_;
};

class Process {
 public:
  Process(const Medium& m, const std::string& args) {
    std::wstring cmd = L"\"" + W(m.folder() + "install.exe") + L"\" " + W(args);
    STARTUPINFOW si = {};
    si.cb = sizeof si;
    ok_ = CreateProcessW(nullptr, &cmd[0], nullptr, nullptr, FALSE, 0, nullptr, W(m.folder()).c_str(), &si, &pi_);
  }
  ~Process() {
    if (!ok_) return;
    if (WaitForSingleObject(pi_.hProcess, 0) == WAIT_TIMEOUT) TerminateProcess(pi_.hProcess, 99);
    CloseHandle(pi_.hThread);
    CloseHandle(pi_.hProcess);
  }
  bool ok() const { return ok_; }
  DWORD pid() const { return pi_.dwProcessId; }
  // Exit code, or -1 when the process has not ended within ms.
  long Wait(DWORD ms) {
    if (WaitForSingleObject(pi_.hProcess, ms) != WAIT_OBJECT_0) return -1;
    DWORD code = 0;
    GetExitCodeProcess(pi_.hProcess, &code);
    return static_cast<long>(code);
  }

 private:
  bool ok_ = false;
  PROCESS_INFORMATION pi_ = {};
};

struct FindCtx {
  DWORD pid;
  std::wstring cls, title_prefix;
  HWND found;
};

BOOL CALLBACK FindTop(HWND h, LPARAM lp) {
  auto* c = reinterpret_cast<FindCtx*>(lp);
  DWORD pid = 0;
  GetWindowThreadProcessId(h, &pid);
  if (pid != c->pid || !IsWindowVisible(h)) return TRUE;
  wchar_t cls[64], title[512];
  GetClassNameW(h, cls, 64);
  GetWindowTextW(h, title, 512);
  if (c->cls == cls && std::wstring(title).rfind(c->title_prefix, 0) == 0) {
    c->found = h;
    return FALSE;
  }
  return TRUE;
}

// Waits for a visible top-level dialog of the process whose caption starts with prefix.
HWND WaitDialog(DWORD pid, const std::string& prefix, DWORD ms = 15000) {
  for (DWORD t = 0; t < ms; t += 50) {
    FindCtx c{pid, L"#32770", W(prefix), nullptr};
    EnumWindows(FindTop, reinterpret_cast<LPARAM>(&c));
    if (c.found) return c.found;
    Sleep(50);
  }
  return nullptr;
}

struct ChildCtx {
  int id;
  HWND found;
};
BOOL CALLBACK FindChild(HWND h, LPARAM lp) {
  auto* c = reinterpret_cast<ChildCtx*>(lp);
  if (GetDlgCtrlID(h) == c->id) {
    c->found = h;
    return FALSE;
  }
  return TRUE;
}

HWND Ctl(HWND frame, const std::string& name) {
  ChildCtx c{IdOf(name), nullptr};
  EnumChildWindows(frame, FindChild, reinterpret_cast<LPARAM>(&c));
  return c.found;
}

std::string CtlText(HWND frame, const std::string& name) { return Text(Ctl(frame, name)); }
bool Visible(HWND frame, const std::string& name) { return IsWindowVisible(Ctl(frame, name)) != FALSE; }
bool Enabled(HWND frame, const std::string& name) { return IsWindowEnabled(Ctl(frame, name)) != FALSE; }

void Click(HWND frame, const std::string& name) { SendMessageW(Ctl(frame, name), BM_CLICK, 0, 0); }

// Reads and dismisses a message box of the process; returns its text ("" when none appeared).
std::string DismissMessageBox(DWORD pid, const std::string& caption) {
  HWND box = WaitDialog(pid, caption);
  if (!box) return "";
  std::string text = Text(GetDlgItem(box, 0xFFFF));
  HWND ok = GetDlgItem(box, IDOK);
  if (!ok) ok = GetDlgItem(box, IDYES);
  PostMessageW(box, WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(ok), BN_CLICKED), reinterpret_cast<LPARAM>(ok));
  return text;
}

// Saves the screen of the X display (all of Wine's windows) as a PNG through ImageMagick.
void Screenshot(const std::string& name) {
  Sleep(300);  // let the wizard paint the page
  std::string out = std::string(QV_ARTIFACT_DIR) + "/" + name + ".png";
  std::string wine_out = WinePath(out);
  DeleteFileW(W(wine_out).c_str());
  std::wstring cmd = L"Z:\\usr\\bin\\import -window root " + W(out);
  STARTUPINFOW si = {};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi = {};
  if (CreateProcessW(nullptr, &cmd[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
  }
  // A Unix program's handle does not tell when it ends: wait until the file is complete.
  LONGLONG last = -1;
  for (int i = 0; i < 100; ++i) {
    Sleep(100);
    WIN32_FILE_ATTRIBUTE_DATA a;
    if (!GetFileAttributesExW(W(wine_out).c_str(), GetFileExInfoStandard, &a)) continue;
    LONGLONG size = (static_cast<LONGLONG>(a.nFileSizeHigh) << 32) | a.nFileSizeLow;
    if (size > 0 && size == last) break;
    last = size;
  }
}

TEST(WizardGui, StartFailuresAndHelp) {
  {
    Medium m("missing");
    DeleteFileW(W(m.folder() + "Install.ins").c_str());
    Process p(m, "");
    ASSERT_TRUE(p.ok());
    EXPECT_EQ(DismissMessageBox(p.pid(), "Fehler"), "Installationsdateien nicht gefunden!");
    EXPECT_EQ(p.Wait(15000), 3);
  }
  {
    Medium m("noarchive");
    std::string s = Script();
    s.replace(s.find("FilesSizeMain=0"), 15, "FilesSizeMain=5");
    m.WriteScript(s);
    Process p(m, "");
    EXPECT_EQ(DismissMessageBox(p.pid(), "Fehler"), "Installationsdateien nicht gefunden!");
    EXPECT_EQ(p.Wait(15000), 3);
  }
  {
    Medium m("help");
    m.WriteScript(Script());
    Process p(m, "/?");
    std::string text = DismissMessageBox(p.pid(), "Information");
    EXPECT_EQ(text.rfind("Parameter:\n\n/OnlyClient", 0), 0u) << text;
    EXPECT_NE(text.find("/Silent"), std::string::npos);
    EXPECT_EQ(p.Wait(15000), 0);
  }
  {
    Medium m("helpend");
    m.WriteScript(Script("Enduser=1\r\n"));
    Process p(m, "-?");
    std::string text = DismissMessageBox(p.pid(), "Information");
    EXPECT_EQ(text.rfind("Parameter:\n\n/Repair", 0), 0u) << text;
    EXPECT_EQ(p.Wait(15000), 0);
  }
}

TEST(WizardGui, FirstInstallationPageByPage) {
  RegDeleteTreeW(HKEY_LOCAL_MACHINE, L"Software\\Morvane\\GuiDemo");
  Medium m("first");
  m.WriteScript(Script());
  std::string target = m.folder() + "Ziel";
  WriteFileText(m.folder() + "Lizenz.rtf", "{\\rtf1\\ansi Lizenzvereinbarung f\\'fcr die Demo.\\par}");
  Process p(m, "");
  ASSERT_TRUE(p.ok());
  HWND frame = WaitDialog(p.pid(), "Demo - Installationsassistent");
  ASSERT_NE(frame, nullptr);

  // A second start brings the running wizard to the front and ends at once.
  {
    Process second(m, "");
    EXPECT_EQ(second.Wait(15000), 0);
    EXPECT_TRUE(IsWindow(frame));
  }

  // Page 0: welcome.
  EXPECT_EQ(CtlText(frame, "Label1"), "Willkommen beim Installationsassistent für Demo");
  EXPECT_EQ(CtlText(frame, "Label15"), "Testmedium");
  EXPECT_EQ(CtlText(frame, "ButtonNext"), "&Weiter");
  EXPECT_EQ(CtlText(frame, "ButtonBak"), "&Zurück");
  EXPECT_EQ(CtlText(frame, "ButtonAbort"), "&Abbrechen");
  EXPECT_FALSE(Enabled(frame, "ButtonBak"));
  Screenshot("wizard-page00-start");

  // Page 23: the agreement; Next and Abort stay disabled until a choice is made.
  Click(frame, "ButtonNext");
  ASSERT_TRUE(Visible(frame, "RichEditLizenz"));
  EXPECT_NE(CtlText(frame, "RichEditLizenz").find("Lizenzvereinbarung für die Demo."), std::string::npos);
  EXPECT_FALSE(Enabled(frame, "ButtonNext"));
  EXPECT_FALSE(Enabled(frame, "ButtonAbort"));
  Click(frame, "RadioButtonLizNO");
  EXPECT_TRUE(Enabled(frame, "ButtonAbort"));
  EXPECT_FALSE(Enabled(frame, "ButtonNext"));
  Click(frame, "RadioButtonLizOK");
  EXPECT_TRUE(Enabled(frame, "ButtonNext"));
  Screenshot("wizard-page23-lizenz");

  // Page 2: installation kind.
  Click(frame, "ButtonNext");
  ASSERT_TRUE(Visible(frame, "RBLocal"));
  EXPECT_EQ(CtlText(frame, "Label4"), "Wählen Sie die Installationsart von Demo .");
  EXPECT_EQ(CtlText(frame, "Title2"), "Netzversion");
  EXPECT_TRUE(Visible(frame, "Title2"));
  EXPECT_EQ(SendMessageW(Ctl(frame, "RBLocal"), BM_GETCHECK, 0, 0), BST_CHECKED);
  Screenshot("wizard-page02-art");

  // Page 12: folder; a short folder disables Next.
  Click(frame, "ButtonNext");
  ASSERT_TRUE(Visible(frame, "DirectoryEditClient"));
  EXPECT_EQ(CtlText(frame, "DirectoryEditClient"), "C:\\GuiDemo\\");
  SendMessageW(Ctl(frame, "DirectoryEditClient"), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L"C:\\a"));
  EXPECT_FALSE(Enabled(frame, "ButtonNext"));
  SendMessageW(Ctl(frame, "DirectoryEditClient"), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(W(target).c_str()));
  EXPECT_TRUE(Enabled(frame, "ButtonNext"));
  Screenshot("wizard-page12-ordner");

  // Page 13: setup type; custom leads to the component page.
  Click(frame, "ButtonNext");
  ASSERT_TRUE(Visible(frame, "RBAngepasst"));
  Click(frame, "RBAngepasst");
  Screenshot("wizard-page13-setuptyp");
  Click(frame, "ButtonNext");
  ASSERT_TRUE(Visible(frame, "KompCheckListBox"));
  EXPECT_EQ(SendMessageW(Ctl(frame, "KompCheckListBox"), 0x1004 /* LVM_GETITEMCOUNT */, 0, 0), 2);
  Screenshot("wizard-page22-komponenten");

  // Work and finish page.
  Click(frame, "ButtonNext");
  HWND finish = nullptr;
  for (int i = 0; i < 200 && !finish; ++i) {
    if (Visible(frame, "Label13") || Visible(frame, "Label91")) finish = frame;
    else Sleep(50);
  }
  ASSERT_NE(finish, nullptr);
  Screenshot("wizard-page15-fertig");
#ifdef QV_SETUPWORK_STEPS
  ASSERT_TRUE(Visible(frame, "Label13")) << CtlText(frame, "Label91");
  EXPECT_EQ(CtlText(frame, "ButtonNext"), "&Fertigstellen");
  EXPECT_TRUE(Visible(frame, "CBStartAppMainExe"));
  // Unchecking the start box by hand shows the reminder.
  PostMessageW(Ctl(frame, "CBStartAppMainExe"), BM_CLICK, 0, 0);
  EXPECT_EQ(DismissMessageBox(p.pid(), "Information").rfind("WICHTIG: Erst wenn", 0), 0u);
  for (int i = 0; i < 100 && SendMessageW(Ctl(frame, "CBStartAppMainExe"), BM_GETCHECK, 0, 0) != BST_UNCHECKED; ++i)
    Sleep(50);
  Click(frame, "ButtonNext");
  EXPECT_EQ(p.Wait(15000), 0);
#else
  // Without the installation work library the working step says so and the error page follows.
  EXPECT_NE(DismissMessageBox(p.pid(), "Fehler").find("nicht zur Verfügung"), std::string::npos);
  Click(frame, "ButtonNext");
  EXPECT_EQ(p.Wait(15000), 1);
#endif
}

TEST(WizardGui, SilentRunEndsByItself) {
  Medium m("silent");
  std::string s = Script();
  s.replace(s.find("AppNormalPath=C:\\GuiDemo"), 24, "AppNormalPath=" + m.folder() + "SilentZiel");
  s.replace(s.find("ProductID=GuiDemo"), 17, "ProductID=GuiSilent");
  s.replace(s.find("\\GuiDemo\r\n"), 10, "\\GuiSilent\r\n");
  m.WriteScript(s);
  Process p(m, "/Silent");
  long code = p.Wait(60000);
#ifdef QV_SETUPWORK_STEPS
  EXPECT_EQ(code, 0);
#else
  EXPECT_EQ(code, 1);
#endif
}

}  // namespace
