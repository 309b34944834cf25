// Walks every step of the wizard by debug stepping (double-click on the step label, shown when the trace
// file exists) and saves a screenshot of every notebook page; checks each page's caption texts.
#include "wizard/tests/gui_driver.h"
#include "wizard/ui/resource.h"

namespace qv::wizard::gui {
namespace {

TEST(WizardGuiPages, EveryPageByDebugStepping) {
  Medium m("pages");
  m.WriteScript(Script());
  // The pictures and the agreement of the demo medium, so that the pages look as a user sees them.
  for (const char* picture : {"ImGr", "ImKl", "ImDeGr", "ImDeKl"})
    m.CopyIn(std::string(QV_DEMO_MEDIUM) + "/pictures/" + picture + ".bmp", std::string(picture) + ".dat");
  m.CopyIn(std::string(QV_DEMO_MEDIUM) + "/Lizenz.rtf", "Lizenz.rtf");
  WriteAll(m.folder() + "Installer.LOG", "");  // trace on: LabelStepp is shown
  Process p(m, "");
  HWND frame = WaitDialog(p.pid(), "Demo - Installationsassistent");
  ASSERT_NE(frame, nullptr);
  HWND stepp = Ctl(frame, "LabelStepp");
  ASSERT_TRUE(IsWindowVisible(stepp));
  // The first page of each notebook page on the way through steps 1..52, with a text it must show.
  struct Expect {
    int step;
    const char* name;
    const char* text;
  } expects[] = {
      {1, "Label1", "Willkommen beim Installationsassistent für Demo"},
      {2, "Title1", "Vorgängerversion gefunden"},
      {3, "Title2", "Netzversion"},
      {5, "Title4", "DB-Server installieren"},
      {6, "Title5", "Installationsassistent beenden"},
      {8, "Label24", "Zielordner DB-Server (Programm)"},
      {9, "Title7", "Zielordner Datenbank"},
      {10, "Title8", "Installation von Demo"},
      {15, "Title10", "Arbeitsplatz"},
      {16, "Title11", "Installationsassistent beenden"},
      {17, "Title12", "Zielordner und Startsymbole"},
      {21, "Title13", "Setuptyp"},
      {26, "Title14", "Ein- Auslagern"},
      {28, "Title15", "Installationsassistent abgeschlossen"},
      {31, "Title16", "vorhandenes Programm"},
      {32, "Title17", "Datenbankserver"},
      {33, "Title19", "Deinstallation abgeschlossen"},
      {36, "Label34", "Deinstallation von Demo"},
      {43, "Title24", "DB-Server - Dienst installieren"},
      {44, "Title20", "Zielordner Update-DB"},
      {45, "Title21", "Installationsassistent abgebrochen"},
      {47, "Title22", "Komponenten wählen"},
      {51, "Title23", "Lizenzvereinbarung"},
      {52, "Title25", "DB-Server - Dienst Protokoll einrichten"},
  };
  size_t next = 0;
  for (int step = 1; step <= 52; ++step) {
    if (step > 1)
      SendMessageW(frame, WM_COMMAND, MAKEWPARAM(IdOf("LabelStepp"), STN_DBLCLK), reinterpret_cast<LPARAM>(stepp));
    ASSERT_EQ(WindowText(stepp), std::to_string(step));
    if (next < sizeof expects / sizeof expects[0] && expects[next].step == step) {
      EXPECT_TRUE(Visible(frame, expects[next].name)) << step;
      HWND page = GetParent(Ctl(frame, expects[next].name));
      if (page != frame && GetDlgItem(page, IDC_PICTURE)) {  // every page shows the large or the small picture
        EXPECT_NE(SendDlgItemMessageW(page, IDC_PICTURE, STM_GETIMAGE, IMAGE_BITMAP, 0), 0) << step;
      }
      EXPECT_EQ(CtlText(frame, expects[next].name), expects[next].text) << step;
      char name[64];
      std::snprintf(name, sizeof name, "wizard-step%02d", step);
      Screenshot(name);
      ++next;
    }
  }
  EXPECT_EQ(next, sizeof expects / sizeof expects[0]);
  // Page 25: the port buttons ask for the port and show it.
  PostMessageW(Ctl(frame, "HotBitBtnPort1"), BM_CLICK, 0, 0);
  HWND query = WaitDialog(p.pid(), "Port für TCP/IPv4 einstellen");
  ASSERT_NE(query, nullptr);
  char port[16] = {0};
  GetDlgItemTextA(query, 302, port, sizeof port);
  EXPECT_STREQ(port, "16000");
  SetDlgItemTextW(query, 302, L"16123");
  PostMessageW(query, WM_COMMAND, IDOK, 0);
  for (int i = 0; i < 100 && CtlText(frame, "HotBitBtnPort1") != "Port 16123"; ++i) Sleep(50);
  EXPECT_EQ(CtlText(frame, "HotBitBtnPort1"), "Port 16123");
  EXPECT_TRUE(IsWindow(frame));  // no step did any work or ended the wizard
  PostMessageW(frame, WM_CLOSE, 0, 0);
  EXPECT_EQ(p.Wait(15000), 2);
}

}  // namespace
}  // namespace qv::wizard::gui
