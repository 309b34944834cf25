// Service packs end to end under Wine: mkmedia builds the demo medium (build 7), mkkvp builds two packs
// (7 -> 8 and 8 -> 9) from changed copies of its description, both are dropped onto the running
// install.exe from this process in one drop, and the wizard applies them in name order, reads the new
// script and installs the newer files.
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/win32/registry_view.h"
#include "wizard/tests/gui_driver.h"

namespace qv::wizard::gui {
namespace {

namespace fs = std::filesystem;

using e2e::ReadAll;

void Replace(const std::string& path, const std::string& from, const std::string& to) {
  std::string text = ReadAll(path);
  std::size_t at = text.find(from);
  ASSERT_NE(at, std::string::npos) << path << ": " << from;
  WriteAll(path, text.replace(at, from.size(), to));
}

// Runs a tool of this build and returns its exit code.
long RunTool(const std::string& tool, const std::string& args) {
  return e2e::RunProgram(HostPath(std::string(QV_BIN_DIR) + "/" + tool), args);
}

std::string Quoted(const std::string& s) { return "\"" + s + "\""; }

TEST(WizardGuiServicePack, DroppedPacksAreAppliedAndInstalled) {
  const std::wstring key = L"Software\\Morvane\\GuiServicePack";
  platform::win32::DeleteTreeInView(HKEY_LOCAL_MACHINE, key);
  Medium m("servicepack");
  const std::string work = m.folder() + "work\\";
  const std::string target = m.folder() + "Ziel";
  std::error_code ec;
  fs::remove_all(fs::path(W(work)), ec);
  fs::remove_all(fs::path(W(target)), ec);
  fs::remove_all(fs::path(W(m.folder() + "medium")), ec);
  // Three versions of the demo description: 7 as shipped, 8 and 9 with a changed and a new file.
  const std::string v7 = HostPath(QV_DEMO_MEDIUM), v8 = work + "v8", v9 = work + "v9";
  fs::create_directories(fs::path(W(work)));
  fs::copy(fs::path(W(v7)), fs::path(W(v8)), fs::copy_options::recursive);
  Replace(v8 + "\\Install.ins.in", "BuildProductVersion=7", "BuildProductVersion=8");
  WriteAll(v8 + "\\files\\install\\liesmich.txt", "Stand des Servicepacks 8\r\n");
  WriteAll(v8 + "\\files\\install\\neu.txt", "neu mit Servicepack 8\r\n");
  fs::copy(fs::path(W(v8)), fs::path(W(v9)), fs::copy_options::recursive);
  Replace(v9 + "\\Install.ins.in", "BuildProductVersion=8", "BuildProductVersion=9");
  WriteAll(v9 + "\\files\\install\\liesmich.txt", "Stand des Servicepacks 9\r\n");

  // The same product settings for the medium and both packs: its own registry key, uninstall entry and
  // target folder, and no shortcuts (those of the demo belong to the demo's own scenario).
  const std::string sets =
      " --set Program/AppRegPathKey=\\Software\\Morvane\\GuiServicePack"
      " --set Program/ProductID=GuiServicePack --set Links/count=0 --set KompHandbuch/LinkName="
      " --set " +
      Quoted("Program/AppNormalPath=" + target);
  const std::string programs = " --programs " + Quoted(HostPath(QV_BIN_DIR));
  ASSERT_EQ(
      RunTool("mkmedia.exe", Quoted(v7 + "\\medium.ini") + " -o " + Quoted(m.folder() + "medium") + programs + sets),
      0);
  ASSERT_EQ(RunTool("mkkvp.exe", Quoted(v7 + "\\medium.ini") + " " + Quoted(v8 + "\\medium.ini") + " -o " +
                                     Quoted(work + "SP08.KVP") + programs + sets),
            0);
  ASSERT_EQ(RunTool("mkkvp.exe", Quoted(v8 + "\\medium.ini") + " " + Quoted(v9 + "\\medium.ini") + " -o " +
                                     Quoted(work + "sp09.kvp") + programs + sets),
            0);
  const std::string pack8 = ReadAll(work + "SP08.KVP");

  Medium medium("servicepack\\medium");
  Process p(medium, "");
  ASSERT_TRUE(p.ok());
  HWND frame = WaitDialog(p.pid(), "Quarvel Demo - Installationsassistent");
  ASSERT_NE(frame, nullptr);
  // One drop, the later pack first: the wizard sorts them.
  DropFiles(p.handle(), frame, {W(work + "sp09.kvp"), W(work + "SP08.KVP")});
  const std::string script = medium.folder() + "Install.ins";
  bool applied = false;
  for (int i = 0; i < 600 && !applied; ++i) {
    applied = base::ScrambleLines(ReadAll(script)).find("BuildProductVersion=9") != std::string::npos &&
              !fs::exists(fs::path(W(medium.folder() + "~Servicepack")), ec);
    if (!applied) Sleep(50);
  }
  ASSERT_TRUE(applied) << "the packs were not applied; an error box: " << DismissMessageBox(p.pid(), "Fehler");
  EXPECT_EQ(ReadAll(work + "SP08.KVP"), pack8);  // the dropped file is only read
  Screenshot("wizard-servicepack-applied");

  // Install with the defaults: agreement, local installation, the folder of the script, the setup type.
  Click(frame, "ButtonNext");
  Click(frame, "RadioButtonLizOK");
  for (int i = 0; i < 8 && !(Visible(frame, "Label13") || Visible(frame, "Label91")); ++i) {
    if (Visible(frame, "DirectoryEditClient"))
      SendMessageW(Ctl(frame, "DirectoryEditClient"), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(W(target).c_str()));
    Click(frame, "ButtonNext");
    for (int j = 0; j < 100 && !IsWindowEnabled(Ctl(frame, "ButtonNext")); ++j) Sleep(50);
  }
  bool finished = false;
  for (int i = 0; i < 400 && !finished; ++i) {
    finished = Visible(frame, "Label13") || Visible(frame, "Label91");
    if (!finished) Sleep(50);
  }
  ASSERT_TRUE(finished);
  Screenshot("wizard-servicepack-installed");
  ASSERT_TRUE(Visible(frame, "Label13")) << CtlText(frame, "Label91");
  EXPECT_EQ(ReadAll(target + "\\liesmich.txt"), "Stand des Servicepacks 9\r\n");
  EXPECT_EQ(ReadAll(target + "\\neu.txt"), "neu mit Servicepack 8\r\n");
  platform::win32::DeleteTreeInView(HKEY_LOCAL_MACHINE, key);
  platform::win32::DeleteTreeInView(HKEY_LOCAL_MACHINE,
                                    L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\GuiServicePack");
}

}  // namespace
}  // namespace qv::wizard::gui
