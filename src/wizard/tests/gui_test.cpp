// Drives the real install.exe under Wine through window messages: start-up failures, "/?", the single
// instance rule, the first single-user installation page by page (texts, button states, screenshots),
// the silent run and the removal of an installation.
#include "platform/win32/registry_view.h"
#include "wizard/tests/gui_driver.h"

#include <psapi.h>  // after windows.h

namespace qv::wizard::gui {
namespace {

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

// The wizard's manifest brings Common Controls 6 into the process (the side-by-side copy, not the system
// folder's version 5), so that its controls are drawn with the visual style of the desktop; the screenshot
// shows the first page under Wine's "Light" theme.
TEST(WizardGui, CommonControls6AndVisualStyles) {
  const wchar_t kThemeKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\ThemeManager";
  HKEY key = nullptr;
  ASSERT_EQ(ERROR_SUCCESS,
            RegCreateKeyExW(HKEY_CURRENT_USER, kThemeKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr));
  auto set = [&](const wchar_t* name, const std::wstring& value) {
    RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                   static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
  };
  wchar_t windows[MAX_PATH];
  GetWindowsDirectoryW(windows, MAX_PATH);
  set(L"ThemeActive", L"1");
  set(L"DllName", std::wstring(windows) + L"\\resources\\themes\\light\\light.msstyles");
  set(L"ColorName", L"NormalColor");
  set(L"SizeName", L"NormalSize");
  RegCloseKey(key);

  Medium m("styles");
  m.WriteScript(Script());
  Process p(m, "");
  ASSERT_TRUE(p.ok());
  HWND frame = WaitDialog(p.pid(), "Demo - Installationsassistent");
  ASSERT_NE(frame, nullptr);
  std::vector<std::string> comctl;
  HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, p.pid());
  ASSERT_NE(process, nullptr);
  HMODULE modules[512];
  DWORD bytes = 0;
  ASSERT_TRUE(EnumProcessModules(process, modules, sizeof modules, &bytes));
  for (DWORD i = 0; i < bytes / sizeof(HMODULE) && i < 512; ++i) {
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameExW(process, modules[i], path, MAX_PATH);
    std::string u = U(path);
    for (char& c : u) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    if (u.find("comctl32.dll") != std::string::npos) comctl.push_back(u);
  }
  CloseHandle(process);
  ASSERT_EQ(comctl.size(), 1u) << (comctl.empty() ? "COMCTL32 not loaded" : comctl[0] + " / " + comctl[1]);
  EXPECT_NE(comctl[0].find("common-controls_6595b64144ccf1df_6."), std::string::npos) << comctl[0];
  Screenshot("wizard-visual-styles");
  p.Kill();

  ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_CURRENT_USER, kThemeKey, 0, KEY_ALL_ACCESS, &key));
  for (const wchar_t* name : {L"ThemeActive", L"DllName", L"ColorName", L"SizeName"}) RegDeleteValueW(key, name);
  RegCloseKey(key);
}

TEST(WizardGui, FirstInstallationPageByPage) {
  platform::win32::DeleteTreeInView(HKEY_LOCAL_MACHINE, L"Software\\Morvane\\GuiDemo");
  Medium m("first");
  // [StartExe]: a program missing from the medium.
  m.WriteScript(Script() + "Info=Zusatzprogramm\r\nOnCD=fehlt.exe\r\n");
  std::string target = m.folder() + "Ziel";
  WriteAll(m.folder() + "Lizenz.rtf", "{\\rtf1\\ansi Lizenzvereinbarung f\\'fcr die Demo.\\par}");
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

  // Files dropped before the first Next: other files are named in one message, a ".kvp" file counts as a
  // service pack (refused here: the medium has no Install.dat to apply it to).
  DropFiles(p.handle(), frame, {L"C:\\a.txt", L"C:\\b.doc"});
  EXPECT_EQ(DismissMessageBox(p.pid(), "Information"), "Keine Service-Pack-Datei:\nC:\\a.txt;C:\\b.doc");
  Sleep(200);
  DropFiles(p.handle(), frame, {L"C:\\sp1.kvp"});
  EXPECT_EQ(DismissMessageBox(p.pid(), "Fehler"),
            "Installationsdateien sind schreibgeschützt! Bitte Schreibschutz entfernen!");
  Sleep(200);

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
  // The folder browser's button "Neuer Ordner" creates a subfolder of the selected folder (Wine's browser
  // does not move its selection there; the chosen folder becomes the edit's text).
  std::wstring medium = W(m.folder());
  SendMessageW(Ctl(frame, "DirectoryEditClient"), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(medium.c_str()));
  PostMessageW(e2e::FindControl(frame, IdOf("DirectoryEditClient") + 1), BM_CLICK, 0, 0);
  HWND browser = WaitOtherDialog(p.pid(), {frame});
  ASSERT_NE(browser, nullptr);
  PostMessageW(GetDlgItem(browser, 0x4000), BM_CLICK, 0, 0);
  HWND query = WaitDialog(p.pid(), "Neuer Ordner:");
  ASSERT_NE(query, nullptr);
  Screenshot("wizard-browse-neuer-ordner");
  SetDlgItemTextW(query, 302, L"Neu");
  PostMessageW(query, WM_COMMAND, IDOK, 0);
  Sleep(500);
  PostMessageW(browser, WM_COMMAND, IDOK, 0);
  for (int i = 0; i < 100 && IsWindow(browser); ++i) Sleep(50);
  std::string chosen = CtlText(frame, "DirectoryEditClient");
  bool removed = false;
  for (const std::string& created : {chosen, chosen + "\\Neu", m.folder() + "Neu"})
    if (created.size() >= 4 && created.substr(created.size() - 4) == "\\Neu")
      removed = RemoveDirectoryW(W(created).c_str()) || removed;  // it existed (and goes again)
  EXPECT_TRUE(removed) << chosen;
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
    if (Visible(frame, "Label13") || Visible(frame, "Label91"))
      finish = frame;
    else
      Sleep(50);
  }
  ASSERT_NE(finish, nullptr);
  Screenshot("wizard-page15-fertig");
  ASSERT_TRUE(Visible(frame, "Label13")) << CtlText(frame, "Label91");
  EXPECT_EQ(CtlText(frame, "ButtonNext"), "&Fertigstellen");
  EXPECT_TRUE(Visible(frame, "CBStartAppMainExe"));
  // Unchecking the start box by hand shows the reminder.
  PostMessageW(Ctl(frame, "CBStartAppMainExe"), BM_CLICK, 0, 0);
  EXPECT_EQ(DismissMessageBox(p.pid(), "Information").rfind("WICHTIG: Erst wenn", 0), 0u);
  for (int i = 0; i < 100 && SendMessageW(Ctl(frame, "CBStartAppMainExe"), BM_GETCHECK, 0, 0) != BST_UNCHECKED; ++i)
    Sleep(50);
  PostMessageW(Ctl(frame, "ButtonNext"), BM_CLICK, 0, 0);
  // The wait dialog reports the failed start with the system's text; the wizard goes on and ends normally.
  EXPECT_FALSE(DismissMessageBox(p.pid(), "Fehler").empty()) << "the start failure of fehlt.exe";
  EXPECT_EQ(p.Wait(15000), 0);
}

TEST(WizardGui, SilentRunEndsByItself) {
  Medium m("silent");
  std::string s = Script();
  s.replace(s.find("AppNormalPath=C:\\GuiDemo"), 24, "AppNormalPath=" + m.folder() + "SilentZiel");
  s.replace(s.find("ProductID=GuiDemo"), 17, "ProductID=GuiSilent");
  s.replace(s.find("\\GuiDemo\r\n"), 10, "\\GuiSilent\r\n");
  m.WriteScript(s);
  Process p(m, "/Silent");
  EXPECT_EQ(p.Wait(60000), 0);
}

TEST(WizardGui, RemovalOfAnInstallation) {
  platform::win32::DeleteTreeInView(HKEY_LOCAL_MACHINE, L"Software\\Morvane\\GuiRemove");
  Medium m("remove");
  std::string s = Script();
  s.replace(s.find("AppNormalPath=C:\\GuiDemo"), 24, "AppNormalPath=" + m.folder() + "RemoveZiel");
  s.replace(s.find("ProductID=GuiDemo"), 17, "ProductID=GuiRemove");
  s.replace(s.find("\\GuiDemo\r\n"), 10, "\\GuiRemove\r\n");
  m.WriteScript(s);
  {
    Process install(m, "/Silent");
    ASSERT_EQ(install.Wait(60000), 0);
  }
  // The product's main program, which the medium does not carry: its presence marks the installation.
  WriteAll(m.folder() + "RemoveZiel\\fehlt.exe", "MZ");
  Process p(m, "");
  HWND frame = WaitDialog(p.pid(), "Demo - Installationsassistent");
  ASSERT_NE(frame, nullptr);
  Click(frame, "ButtonNext");
  Click(frame, "RadioButtonLizOK");
  Click(frame, "ButtonNext");
  ASSERT_TRUE(Visible(frame, "RBLocal"));  // no "Hostiface10.bpl": counts as a first installation of this generation
  Click(frame, "ButtonNext");
  ASSERT_TRUE(Visible(frame, "RBEntfernen"));  // maintenance page 16
  EXPECT_EQ(CtlText(frame, "Label74").rfind("Demo ist auf diesem Computer bereits installiert.", 0), 0u);
  EXPECT_EQ(SendMessageW(Ctl(frame, "RBAendern"), BM_GETCHECK, 0, 0), BST_CHECKED);
  Screenshot("wizard-page16-wartung");
  Click(frame, "RBEntfernen");
  PostMessageW(Ctl(frame, "ButtonNext"), BM_CLICK, 0, 0);
  EXPECT_EQ(DismissMessageBox(p.pid(), "Bestätigung"),
            "Wollen Sie wirklich die ausgewählte Anwendung und alle dazugehörigen Komponenten entfernen?");
  bool done = false;
  for (int i = 0; i < 200 && !done; ++i) {
    done = Visible(frame, "LabelDeinstOK") || Visible(frame, "Label91") ||
           (Visible(frame, "LabelDeinstFail") && Enabled(frame, "ButtonNext"));
    if (!done) Sleep(50);
  }
  ASSERT_TRUE(done);
  Screenshot("wizard-page18-entfernen");
  if (Visible(frame, "LabelDeinstFail")) Click(frame, "ButtonNext");  // leftovers: Next leads to the end page
  ASSERT_TRUE(Visible(frame, "LabelDeinstOK") || Visible(frame, "LabelDeinstErr"));
  Screenshot("wizard-page19-entfernt");
  EXPECT_EQ(CtlText(frame, "ButtonNext"), "&Fertigstellen");
  Click(frame, "ButtonNext");
  EXPECT_EQ(p.Wait(15000), 0);
}

}  // namespace
}  // namespace qv::wizard::gui
