// KONVIDO.EXE's main window under Wine, driven by window messages and keys as a user would drive it: the
// pages and views as the program starts without arguments, tables, fields, a range set in the range dialog
// and a filter, an import and its events in "ImporterEvents", a run cancelled mid-table (No, then Yes) with
// the event log, a Yes at the start of a run, "-noabort" (nothing asks to cancel, in the window and in the
// automatic mode's dialog), Enter and focus changes in the folder field, and the window state kept across
// starts. Screenshots of every page and dialog go to the artifacts folder.
#include <windows.h>
// after windows.h:
#include <commctrl.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <system_error>
#include <vector>

#include "base/encoding.h"
#include "converter/tests/test_tables.h"
#include "converter/win/resource.h"
#include "converter/tests/wine_test_util.h"
#include "tablestore/tablestore.h"
#include "../../../tests/e2e/common/e2e_windows.h"

namespace {

const wchar_t kTitle[] = L"Migration von FlashFiler nach Nexus-DB";

using qv::converter::winetest::HostPath;
using qv::converter::winetest::U;
using qv::converter::winetest::W;

// A control's text (of another process).
std::wstring Text(HWND h) { return W(qv::e2e::WindowText(h)); }

// Polls `f` every 50 ms for up to `ms`.
bool WaitFor(const std::function<bool()>& f, int ms = 20000) { return qv::e2e::WaitUntil(f, ms); }

// A top-level window of the program with this caption (dialogs have class #32770).
HWND FindTop(const wchar_t* caption) {
  HWND h = FindWindowW(L"#32770", caption);
  return h && IsWindowVisible(h) ? h : nullptr;
}

// The whole X display as a PNG in the artifacts folder, after the program's windows have painted.
void Screenshot(const std::string& name) {
  qv::e2e::SaveScreenshot(std::string(KONV_ARTIFACT_DIR) + "/" + name + ".png");
}

void Click(HWND dialog, int id) {
  PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(dialog, id)));
}
void Key(HWND control, UINT vk) {
  PostMessageW(control, WM_KEYDOWN, vk, 1);
  PostMessageW(control, WM_KEYUP, vk, 0xC0000001);
}
void SetItem(HWND dialog, int id, const std::wstring& text) {
  SendMessageW(GetDlgItem(dialog, id), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
}
// Selects a page of a tab control with the arrow keys.
void SelectTab(HWND dialog, int tabsId, int page) {
  HWND tabs = GetDlgItem(dialog, tabsId);
  for (int i = 0; i < 5; ++i) Key(tabs, VK_LEFT);
  for (int i = 0; i < page; ++i) Key(tabs, VK_RIGHT);
  WaitFor([&] { return SendMessageW(tabs, TCM_GETCURSEL, 0, 0) == page; }, 5000);
}
bool Checked(HWND dialog, int id) { return SendMessageW(GetDlgItem(dialog, id), BM_GETCHECK, 0, 0) == BST_CHECKED; }

// A visible dialog owned by `owner` (the file dialogs), or nullptr.
HWND FindOwnedDialog(HWND owner) {
  return qv::e2e::FindTopWindow(0, [owner](HWND h) { return qv::e2e::IsDialog(h) && GetWindow(h, GW_OWNER) == owner; });
}

// Types a file name into a file dialog and confirms it.
void ChooseFile(HWND dialog, const std::wstring& path) {
  for (int id : {0x47c, 0x480})  // the name box of the Explorer-style dialog, the name edit of the old one
    if (HWND box = GetDlgItem(dialog, id)) SendMessageW(box, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(path.c_str()));
  PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(dialog, IDOK)));
}

class KonvidoWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    root_ = std::wstring(temp) + L"konvido fenster \u00d6";
    std::error_code ec;
    std::filesystem::remove_all(std::filesystem::path(root_), ec);
    std::filesystem::create_directories(std::filesystem::path(root_ + L"\\FlashFiler2"));
    std::filesystem::create_directories(std::filesystem::path(root_ + L"\\Nexus"));
    exe_ = root_ + L"\\KONVIDO.EXE";
    ASSERT_TRUE(CopyFileW(HostPath(KONVIDO_EXE).c_str(), exe_.c_str(), FALSE));
    RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\Nexus\\NexusDB\\2.0\\Importer");
  }
  void TearDown() override {
    if (process_) {
      if (WaitForSingleObject(process_, 0) == WAIT_TIMEOUT) {
        if (main_) PostMessageW(main_, WM_CLOSE, 0, 0);
        if (WaitForSingleObject(process_, 5000) != WAIT_OBJECT_0) TerminateProcess(process_, 1);
      }
      CloseHandle(process_);
    }
  }

  // Starts the program (without arguments unless given) and waits until its engines are initialized.
  void Start(const std::wstring& arguments = L"") {
    Launch(arguments);
    ASSERT_TRUE(WaitFor([&] { return (main_ = FindTop(kTitle)) != nullptr; })) << "no main window";
    ASSERT_TRUE(WaitFor([&] { return !IsWindowVisible(GetDlgItem(main_, IDC_INIT_PANEL)); }))
        << "the engines were not initialized";
    // Both engine views are "frmTemplaterControlView"; the information line tells them apart.
    for (HWND v = nullptr; (v = FindWindowExW(main_, v, L"#32770", L"frmTemplaterControlView")) != nullptr;)
      (Text(GetDlgItem(v, IDC_VERSION)).find(L"FlashFiler") == 0 ? source_ : target_) = v;
    params_ = FindWindowExW(main_, nullptr, L"#32770", L"&Parameter Settings");
    progress_ = FindWindowExW(main_, nullptr, L"#32770", L"\u00dcbertragung");
    ASSERT_TRUE(source_ && target_ && params_ && progress_);
  }
  void Launch(const std::wstring& arguments) {
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    std::wstring cmd = L"\"" + exe_ + L"\" " + arguments;
    ASSERT_TRUE(CreateProcessW(nullptr, &cmd[0], nullptr, nullptr, FALSE, 0, nullptr, root_.c_str(), &si, &pi));
    CloseHandle(pi.hThread);
    process_ = pi.hProcess;
  }
  // The texts of the events in "ImporterEvents" beside the program.
  std::vector<std::string> Events() {
    std::vector<std::string> out;
    auto db = qv::ts::Database::OpenFolder(U(root_), "nx1");
    if (!db.ok()) return out;
    auto t = db->OpenTable("ImporterEvents");
    if (!t.ok()) return out;
    for (auto st = (*t)->First(); st.ok() && (*t)->has_record() && !(*t)->eof(); st = (*t)->Next())
      out.push_back(*(*t)->GetText("EventInfo"));
    return out;
  }
  static bool HasEvent(const std::vector<std::string>& events, const std::string& part) {
    for (const auto& e : events)
      if (e.find(part) != std::string::npos) return true;
    return false;
  }
  // "Nichts", then the first table checked with the space key; on the page "&Restriktionen" the index
  // `index` chosen.
  void CheckFirstTableOnlyAndChooseIndex(const wchar_t* index) {
    SelectTab(source_, IDC_VIEW_TABS, 2);
    Click(source_, IDC_BTN_NONE);
    HWND tables = GetDlgItem(source_, IDC_SOURCE_TABLES);
    Key(tables, VK_HOME);
    Key(tables, VK_SPACE);
    ASSERT_TRUE(WaitFor([&] { return IsWindowEnabled(GetDlgItem(source_, IDC_FIELD_LIST)) != 0; }, 5000));
    SelectTab(source_, IDC_VIEW_TABS, 3);
    HWND indexes = GetDlgItem(source_, IDC_INDEX_NAMES);
    ASSERT_GE(SendMessageW(indexes, CB_SELECTSTRING, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(index)), 0);
    PostMessageW(source_, WM_COMMAND, MAKEWPARAM(IDC_INDEX_NAMES, CBN_SELCHANGE), reinterpret_cast<LPARAM>(indexes));
  }
  // A click into a control (an edit takes the focus).
  static void ClickInto(HWND control) {
    PostMessageW(control, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(3, 3));
    PostMessageW(control, WM_LBUTTONUP, 0, MAKELPARAM(3, 3));
  }
  // No question "Bestätigung" shows up within `ms`.
  static bool NoQuestionFor(int ms) {
    return !WaitFor([] { return FindTop(L"Best\u00e4tigung") != nullptr; }, ms);
  }
  DWORD Close() {
    Click(main_, IDC_BTN_CLOSE);
    EXPECT_EQ(WaitForSingleObject(process_, 20000), WAIT_OBJECT_0);
    DWORD code = 99;
    GetExitCodeProcess(process_, &code);
    CloseHandle(process_);
    process_ = nullptr;
    return code;
  }
  void ShowMainPage(int page) {
    SelectTab(main_, IDC_MAIN_TABS, page);
    WaitFor([&] { return IsWindowVisible(page == 0 ? source_ : page == 1 ? target_ : params_) != 0; }, 5000);
  }
  // Waits until the run has ended: the panel's button reads "&Back".
  bool WaitRunEnded(int ms = 60000) {
    return WaitFor([&] { return Text(GetDlgItem(progress_, IDCANCEL)) == L"&Back"; }, ms);
  }
  std::string Folder(const wchar_t* sub) const { return U(root_ + L"\\" + sub); }
  long long Rows(const std::string& table) {
    auto db = qv::ts::Database::OpenFolder(Folder(L"Nexus"), "nx1");
    if (!db.ok()) return -1;
    auto t = db->OpenTable(table);
    return t.ok() ? *(*t)->RecordCount() : -1;
  }

  std::wstring root_, exe_;
  HANDLE process_ = nullptr;
  HWND main_ = nullptr, source_ = nullptr, target_ = nullptr, params_ = nullptr, progress_ = nullptr;
};

TEST_F(KonvidoWindow, ChooseTablesFieldsRangeAndFilterThenImport) {
  ASSERT_TRUE(CopyFileW((HostPath(KONV_FF2_SAMPLES) + L"\\test3.FF2").c_str(),
                        (root_ + L"\\FlashFiler2\\test3.FF2").c_str(), FALSE));
  ASSERT_TRUE(qv::converter::testing::WriteAllTypesTable(Folder(L"FlashFiler2") + "\\T.FF2", 12).ok());
  Start();

  // Without arguments: directory mode on the built-in servers, the folders beside the program, merge, source.
  EXPECT_EQ(Text(GetDlgItem(source_, IDC_DIR_EDIT)), root_ + L"\\FlashFiler2");
  EXPECT_EQ(Text(GetDlgItem(target_, IDC_DIR_EDIT)), root_ + L"\\Nexus");
  EXPECT_EQ(SendDlgItemMessageW(source_, IDC_SERVER_LIST, LB_GETCURSEL, 0, 0), 0);
  EXPECT_TRUE(IsWindowVisible(source_));
  const char* sourcePages[] = {"quelle-1-server", "quelle-2-datenbanken", "quelle-3-tabellen", "quelle-4-restriktionen",
                               "quelle-5-felder"};
  for (int p = 0; p < 5; ++p) {
    SelectTab(source_, IDC_VIEW_TABS, p);
    Screenshot(sourcePages[p]);
  }
  EXPECT_FALSE(IsWindowEnabled(GetDlgItem(source_, IDC_BTN_NEWPATH)));
  EXPECT_EQ(ListView_GetItemCount(GetDlgItem(source_, IDC_SOURCE_TABLES)), 2);

  // Only T ("T" sorts before "test3"); the range: index ById, start 40 and end 80 in the range dialog; the
  // filter ID > 50.
  ASSERT_NO_FATAL_FAILURE(CheckFirstTableOnlyAndChooseIndex(L"ById"));
  ASSERT_TRUE(WaitFor([&] { return Text(GetDlgItem(source_, IDC_RANGE_START)) == L"['']"; }, 5000));
  SendDlgItemMessageW(source_, IDC_USE_RANGE, BM_SETCHECK, BST_CHECKED, 0);
  Click(source_, IDC_BTN_RESTRICT);
  HWND range = nullptr;
  ASSERT_TRUE(WaitFor([&] { return (range = FindTop(L"Set Range Start and End Values")) != nullptr; }));
  EXPECT_TRUE(IsWindowVisible(GetDlgItem(range, IDC_RANGE_ROW + 8 + 2)));
  EXPECT_FALSE(IsWindowVisible(GetDlgItem(range, IDC_RANGE_ROW + 16 + 2))) << "one key field, one row";
  SetItem(range, IDC_RANGE_ROW + 8 + 2, L"40");
  SetItem(range, IDC_RANGE_ROW + 8 + 4, L"80");
  Screenshot("bereich-dialog");
  Click(range, IDOK);
  ASSERT_TRUE(WaitFor([&] { return Text(GetDlgItem(source_, IDC_RANGE_START)) == L"[40]"; }, 5000));
  EXPECT_EQ(Text(GetDlgItem(source_, IDC_RANGE_END)), L"[80]");
  SetItem(source_, IDC_FILTER, L"ID > 50");
  SendDlgItemMessageW(source_, IDC_USE_FILTER, BM_SETCHECK, BST_CHECKED, 0);
  Screenshot("quelle-4-restriktionen-gesetzt");

  // Fields: the second field unchecked with the keyboard.
  SelectTab(source_, IDC_VIEW_TABS, 4);
  HWND fields = GetDlgItem(source_, IDC_FIELD_LIST);
  Key(fields, VK_HOME);
  Key(fields, VK_DOWN);
  Key(fields, VK_SPACE);
  Screenshot("quelle-5-felder-gewaehlt");

  // The target follows the single table; its name field takes it.
  ShowMainPage(1);
  ASSERT_TRUE(WaitFor([&] { return IsWindowEnabled(GetDlgItem(target_, IDC_TABLE_NAME)) != 0; }, 5000));
  EXPECT_EQ(Text(GetDlgItem(target_, IDC_TABLE_NAME)), L"T");
  const char* targetPages[] = {"ziel-1-server", "ziel-2-datenbanken", "ziel-3-tabellen"};
  for (int p = 0; p < 3; ++p) {
    SelectTab(target_, IDC_VIEW_TABS, p);
    Screenshot(targetPages[p]);
  }
  EXPECT_TRUE(IsWindowEnabled(GetDlgItem(target_, IDC_BTN_NEWPATH)));

  ShowMainPage(2);
  EXPECT_TRUE(Checked(params_, IDC_TT_FIRST)) << "nttMerge";
  EXPECT_TRUE(Checked(params_, IDC_SH_FIRST)) << "nshSource";
  HWND language = GetDlgItem(params_, IDC_BOX_LANGUAGE), sorting = GetDlgItem(params_, IDC_BOX_SORTING);
  EXPECT_EQ(SendMessageW(language, CB_GETCOUNT, 0, 0), 137);
  SendMessageW(language, CB_SELECTSTRING, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(L"German Germany"));
  SendMessageW(sorting, CB_SELECTSTRING, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(L"German Phone Book order"));
  PostMessageW(params_, WM_COMMAND, MAKEWPARAM(IDC_BOX_SORTING, CBN_SELCHANGE), reinterpret_cast<LPARAM>(sorting));
  EXPECT_TRUE(WaitFor([&] { return Text(GetDlgItem(params_, IDC_LBL_CODE_TWO)) == L"00010407"; }, 5000));
  Screenshot("parameter");

  Click(main_, IDC_BTN_IMPORT);
  ASSERT_TRUE(WaitFor([&] { return IsWindowVisible(progress_) != 0; }));
  ASSERT_TRUE(WaitRunEnded());
  EXPECT_FALSE(IsWindowEnabled(GetDlgItem(main_, IDC_BTN_IMPORT)));
  EXPECT_TRUE(IsWindowEnabled(GetDlgItem(main_, IDC_BTN_CLOSE)));
  Screenshot("uebertragung-fertig");
  EXPECT_EQ(Rows("T"), 3) << "IDs 40 to 80 with ID > 50";
  EXPECT_EQ(Rows("test3"), -1) << "only the chosen table";
  auto db = qv::ts::Database::OpenFolder(Folder(L"Nexus"), "nx1");
  ASSERT_TRUE(db.ok());
  auto dict = db->GetDictionary("T");
  ASSERT_TRUE(dict.ok());
  auto all = qv::converter::testing::AllTypesDictionary();
  EXPECT_EQ(dict->fields.size() + 1, all.fields.size());
  for (const auto& f : dict->fields) EXPECT_NE(f.name, all.fields[1].name) << "the unchecked field is left out";

  Click(progress_, IDCANCEL);  // "&Back"
  ASSERT_TRUE(
      WaitFor([&] { return !IsWindowVisible(progress_) && IsWindowEnabled(GetDlgItem(main_, IDC_BTN_IMPORT)); }));
  // The run's events are in the event table beside the program, while the window is still open.
  auto events = Events();
  EXPECT_TRUE(HasEvent(events, "Transfer-Operation gestartet")) << events.size();
  EXPECT_TRUE(HasEvent(events, "Quell-Tabelle: T\r\nNeuer Tabellentransfer"));
  EXPECT_TRUE(HasEvent(events, "1 Tabellen bearbeitet\r\n1 Übertragungen erfolgreich"));

  PostMessageW(main_, WM_COMMAND, MAKEWPARAM(ID_ABOUT, 0), 0);
  HWND about = nullptr;
  ASSERT_TRUE(WaitFor([&] { return (about = FindTop(L"About Konvido")) != nullptr; }));
  EXPECT_EQ(Text(GetDlgItem(about, IDC_ABOUT_NAME)), kTitle);
  Screenshot("ueber");
  Click(about, IDOK);
  ASSERT_TRUE(WaitFor([&] { return FindTop(L"About Konvido") == nullptr; }));
  EXPECT_EQ(Close(), 0u);
}

TEST_F(KonvidoWindow, CancelMidTableNoThenYesAndTheEventLog) {
  ASSERT_TRUE(qv::converter::testing::WriteAllTypesTable(Folder(L"FlashFiler2") + "\\GROSS.FF2", 4000).ok());
  Start();
  ShowMainPage(2);
  SetItem(params_, IDC_BLOCK_SIZE, L"1");  // one record per transaction: a long run
  Click(main_, IDC_BTN_IMPORT);
  HWND counter = GetDlgItem(progress_, IDC_LBL_RECORDS);
  ASSERT_TRUE(WaitFor([&] { return Text(counter).rfind(L"Bearbeite Datensatz", 0) == 0; }, 60000));

  auto ask = [&](int answer) {
    Click(progress_, IDCANCEL);
    HWND box = nullptr;
    ASSERT_TRUE(WaitFor([&] { return (box = FindTop(L"Best\u00e4tigung")) != nullptr; }));
    std::wstring before = Text(counter);
    Sleep(300);
    EXPECT_EQ(Text(counter), before) << "the run waits while the question is open";
    if (answer == IDNO) Screenshot("abbrechen-frage");
    PostMessageW(box, WM_COMMAND, MAKEWPARAM(answer, BN_CLICKED), 0);
    // This box goes; after Yes the next question (same caption) may already be up.
    ASSERT_TRUE(WaitFor([&] { return !IsWindow(box); }));
  };
  ask(IDNO);
  std::wstring afterNo = Text(counter);
  ASSERT_TRUE(WaitFor([&] { return Text(counter) != afterNo; }, 10000)) << "No lets the run go on";
  EXPECT_EQ(Text(GetDlgItem(progress_, IDCANCEL)), L"&Cancel");
  ask(IDYES);

  // The cancelled table failed: the question about the log, then the event log itself.
  HWND question = nullptr;
  ASSERT_TRUE(WaitFor([&] { return (question = FindTop(L"Best\u00e4tigung")) != nullptr; }));
  PostMessageW(question, WM_COMMAND, MAKEWPARAM(IDYES, BN_CLICKED), 0);
  HWND log = nullptr;
  ASSERT_TRUE(WaitFor([&] { return (log = FindTop(L"Ereignisprotokoll")) != nullptr; }));
  std::string logText = U(Text(GetDlgItem(log, IDC_EVENT_LIST)));
  EXPECT_NE(logText.find("Quell-Tabelle: GROSS"), std::string::npos) << logText;
  Screenshot("ereignisprotokoll");
  Click(log, IDCANCEL);  // "&weiter"
  ASSERT_TRUE(WaitRunEnded());
  Screenshot("uebertragung-abgebrochen");
  long long rows = Rows("GROSS");
  EXPECT_GT(rows, 0) << "committed blocks stay";
  EXPECT_LT(rows, 4000);
  Click(progress_, IDCANCEL);
  ASSERT_TRUE(WaitFor([&] { return !IsWindowVisible(progress_); }));
  EXPECT_EQ(Close(), 0u);
}

// "Konfigurationsdatei schreiben" and "lesen" through the menu and the file dialogs.
TEST_F(KonvidoWindow, ConfigurationFileWrittenAndReadBack) {
  ASSERT_TRUE(qv::converter::testing::WriteAllTypesTable(Folder(L"FlashFiler2") + "\\T.FF2", 3).ok());
  Start();
  ShowMainPage(2);
  CheckRadioButton(params_, IDC_TT_FIRST, IDC_TT_FIRST + 3, IDC_TT_FIRST + 1);  // nttReplace
  SetItem(params_, IDC_BLOCK_SIZE, L"250");
  std::wstring file = root_ + L"\\Einstellungen.txt";
  PostMessageW(main_, WM_COMMAND, MAKEWPARAM(ID_WRITE_CONFIG, 0), 0);
  HWND save = nullptr;
  ASSERT_TRUE(WaitFor([&] { return (save = FindOwnedDialog(main_)) != nullptr; }));
  EXPECT_EQ(Text(save), L"Save Parameters as File");
  Screenshot("konfiguration-schreiben");
  ChooseFile(save, file);
  ASSERT_TRUE(WaitFor([&] { return GetFileAttributesW(file.c_str()) != INVALID_FILE_ATTRIBUTES; }));
  ASSERT_TRUE(WaitFor([&] { return FindOwnedDialog(main_) == nullptr; }));
  std::string content;
  {
    HANDLE f = CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(f, INVALID_HANDLE_VALUE);
    char buf[65536];
    DWORD n = 0;
    ReadFile(f, buf, sizeof buf, &n, nullptr);
    CloseHandle(f);
    content.assign(buf, n);
  }
  EXPECT_NE(content.find("-auto-\r\n"), std::string::npos);
  EXPECT_NE(content.find("-ot=nttReplace\r\n"), std::string::npos) << content;
  EXPECT_NE(content.find("-ob=250;"), std::string::npos);
  EXPECT_NE(content.find("-ft=T\r\n"), std::string::npos);

  // Back to merge in the view; reading the file restores the written settings.
  CheckRadioButton(params_, IDC_TT_FIRST, IDC_TT_FIRST + 3, IDC_TT_FIRST);
  SetItem(params_, IDC_BLOCK_SIZE, L"7");
  PostMessageW(main_, WM_COMMAND, MAKEWPARAM(ID_READ_CONFIG, 0), 0);
  HWND open = nullptr;
  ASSERT_TRUE(WaitFor([&] { return (open = FindOwnedDialog(main_)) != nullptr; }));
  ChooseFile(open, file);
  ASSERT_TRUE(WaitFor([&] { return Checked(params_, IDC_TT_FIRST + 1); }));
  EXPECT_EQ(Text(GetDlgItem(params_, IDC_BLOCK_SIZE)), L"250");
  EXPECT_EQ(Close(), 0u);
}

TEST_F(KonvidoWindow, AMaximizedWindowComesBackMaximized) {
  Start();
  RECT r;
  GetWindowRect(main_, &r);
  EXPECT_GE(r.right - r.left, 600);
  EXPECT_GE(r.bottom - r.top, 560);
  ShowWindow(main_, SW_MAXIMIZE);
  ASSERT_TRUE(WaitFor([&] { return IsZoomed(main_) != 0; }, 5000));
  EXPECT_EQ(Close(), 0u);
  DWORD state = 0, size = sizeof state;
  ASSERT_EQ(RegGetValueW(HKEY_CURRENT_USER, L"Software\\Nexus\\NexusDB\\2.0\\Importer\\Options", L"WindowState",
                         RRF_RT_REG_DWORD, nullptr, &state, &size),
            ERROR_SUCCESS);
  EXPECT_EQ(state, 2u);
  Start();
  EXPECT_TRUE(IsZoomed(main_));
  Screenshot("maximiert");
  // Minimized is stored as normal.
  ShowWindow(main_, SW_MINIMIZE);
  ASSERT_TRUE(WaitFor([&] { return IsIconic(main_) != 0; }, 5000));
  EXPECT_EQ(Close(), 0u);
  ASSERT_EQ(RegGetValueW(HKEY_CURRENT_USER, L"Software\\Nexus\\NexusDB\\2.0\\Importer\\Options", L"WindowState",
                         RRF_RT_REG_DWORD, nullptr, &state, &size),
            ERROR_SUCCESS);
  EXPECT_EQ(state, 0u);
}

// A Yes given before the first table is copied holds: the run stops after the table it was working on, and
// the question is not asked a second time.
TEST_F(KonvidoWindow, AYesAtTheStartOfARunIsKept) {
  for (int i = 1; i <= 6; ++i)
    ASSERT_TRUE(
        qv::converter::testing::WriteAllTypesTable(Folder(L"FlashFiler2") + "\\T" + std::to_string(i) + ".FF2", 20)
            .ok());
  Start();
  Click(main_, IDC_BTN_IMPORT);
  Click(progress_, IDCANCEL);  // at once, while the first table is being created
  HWND box = nullptr;
  ASSERT_TRUE(WaitFor([&] { return (box = FindTop(L"Best\u00e4tigung")) != nullptr; }));
  EXPECT_EQ(qv::e2e::MessageBoxText(box), "Datenübertragung abbrechen?");
  PostMessageW(box, WM_COMMAND, MAKEWPARAM(IDYES, BN_CLICKED), 0);
  // Cancelled: not every table was converted, so the run asks about the log.
  ASSERT_TRUE(WaitFor(
      [&] {
        box = FindTop(L"Best\u00e4tigung");
        return box && qv::e2e::MessageBoxText(box).find("Fehlerprotokoll") != std::string::npos;
      },
      30000))
      << "the Yes was lost";
  PostMessageW(box, WM_COMMAND, MAKEWPARAM(IDNO, BN_CLICKED), 0);
  ASSERT_TRUE(WaitRunEnded());
  EXPECT_NE(U(Text(GetDlgItem(progress_, IDC_EVENT_LOG))).find("Transfer abgebrochen aufgrund Benutzeranforderung"),
            std::string::npos);
  EXPECT_EQ(Rows("T6"), -1) << "the run stopped at its first table";
  EXPECT_EQ(Rows("T2"), -1);
  Click(progress_, IDCANCEL);
  EXPECT_EQ(Close(), 0u);
}

// "-noabort": the window offers no cancel button, and neither Enter, Escape, the close box nor a click
// message on the hidden button asks to cancel; the run ends normally.
TEST_F(KonvidoWindow, NoAbortNothingAsksToCancelInTheWindow) {
  ASSERT_TRUE(qv::converter::testing::WriteAllTypesTable(Folder(L"FlashFiler2") + "\\GROSS.FF2", 1500).ok());
  Start(L"-noabort");
  ShowMainPage(2);
  SetItem(params_, IDC_BLOCK_SIZE, L"1");
  Click(main_, IDC_BTN_IMPORT);
  HWND counter = GetDlgItem(progress_, IDC_LBL_RECORDS);
  ASSERT_TRUE(WaitFor([&] { return Text(counter).rfind(L"Bearbeite Datensatz", 0) == 0; }, 60000));
  EXPECT_FALSE(IsWindowVisible(GetDlgItem(progress_, IDCANCEL))) << "no cancel button";
  Key(main_, VK_RETURN);
  Key(main_, VK_ESCAPE);
  Key(GetDlgItem(progress_, IDC_EVENT_LOG), VK_ESCAPE);
  PostMessageW(main_, WM_CLOSE, 0, 0);
  Click(progress_, IDCANCEL);
  EXPECT_TRUE(NoQuestionFor(1500));
  ASSERT_TRUE(WaitRunEnded(120000));
  EXPECT_TRUE(IsWindowVisible(GetDlgItem(progress_, IDCANCEL))) << "\"&Back\" leads out";
  EXPECT_EQ(Rows("GROSS"), 1500);
  Click(progress_, IDCANCEL);
  EXPECT_EQ(Close(), 0u);
}

// The wizard's call: in the dialog of the automatic mode Enter, Escape and the close box ask nothing.
TEST_F(KonvidoWindow, NoAbortNothingAsksToCancelInTheAutomaticRun) {
  ASSERT_TRUE(qv::converter::testing::WriteAllTypesTable(Folder(L"FlashFiler2") + "\\GROSS.FF2", 1500).ok());
  Launch(L"\"-fd=" + root_ + L"\\FlashFiler2\" \"-nd=" + root_ + L"\\Nexus\" -ob=1 -auto -nowait -noserver -noabort");
  HWND dialog = nullptr;
  ASSERT_TRUE(WaitFor([&] { return (dialog = FindTop(L"\u00dcbertragung")) != nullptr; }, 60000));
  HWND counter = GetDlgItem(dialog, IDC_LBL_RECORDS);
  ASSERT_TRUE(WaitFor([&] { return Text(counter).rfind(L"Bearbeite Datensatz", 0) == 0; }, 60000));
  Key(dialog, VK_RETURN);
  Key(GetDlgItem(dialog, IDC_EVENT_LOG), VK_RETURN);
  Key(dialog, VK_ESCAPE);
  PostMessageW(dialog, WM_CLOSE, 0, 0);
  EXPECT_TRUE(NoQuestionFor(1500));
  ASSERT_EQ(WaitForSingleObject(process_, 120000), WAIT_OBJECT_0);
  DWORD code = 99;
  GetExitCodeProcess(process_, &code);
  EXPECT_EQ(code, 0u) << "the run was not cancelled";
  EXPECT_EQ(Rows("GROSS"), 1500);
}

// A path typed into the folder field and confirmed with Enter opens that folder and imports nothing; the
// import then takes the tables of the folder shown.
TEST_F(KonvidoWindow, EnterInTheFolderFieldOpensTheFolderAndNeverImports) {
  ASSERT_TRUE(qv::converter::testing::WriteAllTypesTable(Folder(L"FlashFiler2") + "\\A.FF2", 4).ok());
  std::filesystem::create_directories(std::filesystem::path(root_ + L"\\Andere Daten"));
  ASSERT_TRUE(qv::converter::testing::WriteAllTypesTable(Folder(L"Andere Daten") + "\\A.FF2", 7).ok());
  ASSERT_TRUE(qv::converter::testing::WriteAllTypesTable(Folder(L"Andere Daten") + "\\B.FF2", 5).ok());
  Start();
  HWND tables = GetDlgItem(source_, IDC_SOURCE_TABLES);
  EXPECT_EQ(ListView_GetItemCount(tables), 1);
  SelectTab(source_, IDC_VIEW_TABS, 1);
  HWND edit = GetDlgItem(source_, IDC_DIR_EDIT);
  ClickInto(edit);
  SetItem(source_, IDC_DIR_EDIT, root_ + L"\\Andere Daten");
  Key(edit, VK_RETURN);
  ASSERT_TRUE(WaitFor([&] { return ListView_GetItemCount(tables) == 2; }, 10000)) << "Enter opens the folder";
  EXPECT_FALSE(WaitFor([&] { return IsWindowVisible(progress_) != 0; }, 1500)) << "Enter started an import";
  // The choice of the previous folder (A) still applies: only A is checked.
  EXPECT_EQ(ListView_GetItemState(tables, 0, LVIS_STATEIMAGEMASK), INDEXTOSTATEIMAGEMASK(2));
  EXPECT_EQ(ListView_GetItemState(tables, 1, LVIS_STATEIMAGEMASK), INDEXTOSTATEIMAGEMASK(1));
  Click(main_, IDC_BTN_IMPORT);
  ASSERT_TRUE(WaitRunEnded());
  EXPECT_EQ(Rows("A"), 7) << "from the folder shown";
  EXPECT_EQ(Rows("B"), -1);
  Click(progress_, IDCANCEL);
  EXPECT_EQ(Close(), 0u);
}

// Leaving the folder field unchanged keeps the table checks, the range and the filter.
TEST_F(KonvidoWindow, LeavingTheFolderFieldUnchangedKeepsTheChoices) {
  ASSERT_TRUE(qv::converter::testing::WriteAllTypesTable(Folder(L"FlashFiler2") + "\\T.FF2", 12).ok());
  ASSERT_TRUE(CopyFileW((HostPath(KONV_FF2_SAMPLES) + L"\\test3.FF2").c_str(),
                        (root_ + L"\\FlashFiler2\\test3.FF2").c_str(), FALSE));
  Start();
  ASSERT_NO_FATAL_FAILURE(CheckFirstTableOnlyAndChooseIndex(L"ById"));
  HWND tables = GetDlgItem(source_, IDC_SOURCE_TABLES), indexes = GetDlgItem(source_, IDC_INDEX_NAMES);
  SendDlgItemMessageW(source_, IDC_USE_RANGE, BM_SETCHECK, BST_CHECKED, 0);
  SetItem(source_, IDC_FILTER, L"ID > 5");
  SendDlgItemMessageW(source_, IDC_USE_FILTER, BM_SETCHECK, BST_CHECKED, 0);

  SelectTab(source_, IDC_VIEW_TABS, 1);
  HWND edit = GetDlgItem(source_, IDC_DIR_EDIT);
  ClickInto(edit);
  Key(edit, VK_TAB);  // the focus leaves the unchanged field
  ASSERT_TRUE(WaitFor(
      [&] {
        GUITHREADINFO info{};
        info.cbSize = sizeof info;
        return GetGUIThreadInfo(GetWindowThreadProcessId(main_, nullptr), &info) && info.hwndFocus &&
               info.hwndFocus != edit;
      },
      5000));
  Sleep(300);
  EXPECT_EQ(ListView_GetItemState(tables, 0, LVIS_STATEIMAGEMASK), INDEXTOSTATEIMAGEMASK(2)) << "T";
  EXPECT_EQ(ListView_GetItemState(tables, 1, LVIS_STATEIMAGEMASK), INDEXTOSTATEIMAGEMASK(1)) << "test3";
  EXPECT_TRUE(Checked(source_, IDC_USE_RANGE));
  EXPECT_EQ(Text(indexes), L"ById");
  EXPECT_EQ(Text(GetDlgItem(source_, IDC_FILTER)), L"ID > 5");
  EXPECT_TRUE(Checked(source_, IDC_USE_FILTER));
  EXPECT_EQ(Close(), 0u);
}

}  // namespace
