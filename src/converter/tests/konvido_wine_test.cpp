// KONVIDO.EXE itself, started the way the setup wizard starts it, under Wine: the exact command line,
// exit code 0, converted tables, and the events in "ImporterEvents" beside the program.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "base/encoding.h"
#include "converter/tests/test_tables.h"
#include "converter/tests/wine_test_util.h"
#include "converter/transfer_manager.h"
#include "tablestore/tablestore.h"

namespace {

using qv::converter::winetest::HostPath;
using qv::converter::winetest::U;
using qv::converter::winetest::W;

// Removes whatever is already at the temp path plus name, with errors kept in ec so a missing
// folder throws nothing, then creates it again empty; each test thus starts from an empty folder.
std::wstring TempFolder(const std::wstring& name) {
  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  std::wstring folder = std::wstring(temp) + name;
  std::error_code ec;
  std::filesystem::remove_all(std::filesystem::path(folder), ec);
  CreateDirectoryW(folder.c_str(), nullptr);
  return folder;
}

// Starts a program and returns its process handle (or nullptr).
HANDLE Start(const std::wstring& commandLine, const std::wstring& folder) {
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  // CreateProcessW may write into the command-line buffer, so it gets a writable copy rather than
  // the const argument.
  std::wstring cmd = commandLine;
  // With no application name, the program is taken from the first quoted token of the command
  // line; folder becomes the child's working directory.
  if (!CreateProcessW(nullptr, &cmd[0], nullptr, nullptr, FALSE, 0, nullptr, folder.c_str(), &si, &pi)) return nullptr;
  // Only the process handle is needed for waiting; closing the thread handle leaves the process
  // running.
  CloseHandle(pi.hThread);
  return pi.hProcess;
}

// Runs a command line to its end and returns its exit code, or 999 if it could not be started;
// codes other than 0 make the tests' EXPECT_EQ fail.
DWORD RunProgram(const std::wstring& commandLine, const std::wstring& folder) {
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  std::wstring cmd = commandLine;
  if (!CreateProcessW(nullptr, &cmd[0], nullptr, nullptr, FALSE, 0, nullptr, folder.c_str(), &si, &pi)) return 999;
  DWORD code = 998;
  // Waits at most 60 seconds; after a timeout the process is terminated and code keeps its start
  // value 998.
  if (WaitForSingleObject(pi.hProcess, 60000) == WAIT_OBJECT_0)
    GetExitCodeProcess(pi.hProcess, &code);
  else
    TerminateProcess(pi.hProcess, 997);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return code;
}

TEST(KonvidoUnderWine, WizardCallConvertsAndStoresEvents) {
  std::wstring root = TempFolder(L"konvido wine \u00c4");  // a blank and an umlaut in every path
  std::wstring prog = root + L"\\Programm", source = root + L"\\Alte Daten", target = root + L"\\Neue Daten";
  for (auto* f : {&prog, &source, &target}) ASSERT_TRUE(CreateDirectoryW(f->c_str(), nullptr));
  std::wstring exe = prog + L"\\KONVIDO.EXE";
  ASSERT_TRUE(CopyFileW(HostPath(KONVIDO_EXE).c_str(), exe.c_str(), FALSE));
  ASSERT_TRUE(
      CopyFileW((HostPath(KONV_FF2_SAMPLES) + L"\\test3.FF2").c_str(), (source + L"\\test3.FF2").c_str(), FALSE));
  // Writes a second source table with 25 records, the count checked for MANDSTAMM below.
  ASSERT_TRUE(qv::converter::testing::WriteAllTypesTable(U(source) + "\\MANDSTAMM.FF2", 25).ok());

  // Each path contains a blank, so the whole -fd= and -nd= arguments are quoted as one token;
  // -nowait lets the program end on its own instead of waiting for the end button.
  std::wstring cmd =
      L"\"" + exe + L"\" \"-fd=" + source + L"\" \"-nd=" + target + L"\" -auto -nowait -noserver -noabort";
  EXPECT_EQ(RunProgram(cmd, prog), 0u);

  auto nx = qv::ts::Database::OpenFolder(U(target), "nx1");
  ASSERT_TRUE(nx.ok());
  // MANDSTAMM must hold the 25 records written above, test3 the 130 of the sample file.
  for (auto [name, rows] : {std::pair<const char*, int64_t>{"MANDSTAMM", 25}, {"test3", 130}}) {
    auto t = nx->OpenTable(name);
    ASSERT_TRUE(t.ok()) << name << ": " << t.status().ToString();
    EXPECT_EQ(*(*t)->RecordCount(), rows) << name;
  }
  auto events = qv::ts::Database::OpenFolder(U(prog), "nx1");
  ASSERT_TRUE(events.ok());
  auto t = events->OpenTable("ImporterEvents");
  ASSERT_TRUE(t.ok()) << t.status().ToString();
  bool statistics = false;
  int count = 0;
  // Walks the records from First on, stopping when a step fails, no record is current or the end
  // is passed.
  for (auto s = (*t)->First(); s.ok() && (*t)->has_record() && !(*t)->eof(); s = (*t)->Next()) {
    ++count;
    // The statistics event must count both source tables as processed and transferred, with no
    // failures.
    if (*(*t)->GetInt("EventType") == 3 &&
        *(*t)->GetText("EventInfo") ==
            "2 Tabellen bearbeitet\r\n2 Übertragungen erfolgreich\r\n0 Übertragungen fehlgeschlagen")
      statistics = true;
  }
  EXPECT_GT(count, 10);
  EXPECT_TRUE(statistics);
}

// An empty source folder is a run without anything to convert (0); a missing one cannot be reached (5).
TEST(KonvidoUnderWine, EmptyFolderEndsWithZeroMissingFolderWithNotReachable) {
  std::wstring root = TempFolder(L"konvido wine leer");
  std::wstring exe = root + L"\\KONVIDO.EXE";
  ASSERT_TRUE(CopyFileW(HostPath(KONVIDO_EXE).c_str(), exe.c_str(), FALSE));
  std::wstring empty = root + L"\\leer";
  CreateDirectoryW(empty.c_str(), nullptr);
  // Both runs start KONVIDO.EXE from root, so their events end up in the same ImporterEvents table
  // in root.
  EXPECT_EQ(
      RunProgram(L"\"" + exe + L"\" \"-fd=" + empty + L"\" \"-nd=" + root + L"\" -auto -nowait -noserver -noabort",
                 root),
      0u);
  // The folder fehlt is never created, so this run cannot reach its source.
  EXPECT_EQ(RunProgram(
                L"\"" + exe + L"\" \"-fd=" + root + L"\\fehlt\" \"-nd=" + root + L"\" -auto -nowait -noserver -noabort",
                root),
            static_cast<DWORD>(qv::converter::kExitNotReachable));
  auto events = qv::ts::Database::OpenFolder(U(root), "nx1");
  auto t = events->OpenTable("ImporterEvents");
  ASSERT_TRUE(t.ok());
  bool empty_list = false, missing = false;
  for (auto s = (*t)->First(); s.ok() && (*t)->has_record() && !(*t)->eof(); s = (*t)->Next()) {
    std::string info = *(*t)->GetText("EventInfo");
    // Each flag is set by an event of one of the two runs; |= keeps it set across later records.
    empty_list |= info.find("Die Liste der Tabellen war leer") != std::string::npos;
    missing |= info.find("Unable to connect to FlashFiler database") != std::string::npos;
  }
  EXPECT_TRUE(empty_list);
  EXPECT_TRUE(missing);
}

// Without -nowait the dialog stays after the run with the end button "Beenden" (shown also with -noabort);
// pressing it ends the program with exit code 0.
TEST(KonvidoUnderWine, WithoutNowaitTheDialogWaitsForBeenden) {
  std::wstring root = TempFolder(L"konvido wine dialog");
  std::wstring exe = root + L"\\KONVIDO.EXE";
  ASSERT_TRUE(CopyFileW(HostPath(KONVIDO_EXE).c_str(), exe.c_str(), FALSE));
  // No -nowait here, so after the run the dialog stays open; root serves as both source and target
  // folder.
  HANDLE process =
      Start(L"\"" + exe + L"\" \"-fd=" + root + L"\" \"-nd=" + root + L"\" -auto -noserver -noabort", root);
  ASSERT_NE(process, nullptr);
  HWND button = nullptr;
  // Polls up to 300 times with 100 ms pauses, about 30 seconds, until the dialog shows a visible
  // Beenden button.
  for (int i = 0; i < 300 && !button; ++i) {
    // #32770 is the window class of standard dialog boxes; the title identifies the transfer
    // dialog.
    HWND dialog = FindWindowW(L"#32770", L"\u00dcbertragung");
    HWND b = dialog && IsWindowVisible(dialog) ? GetDlgItem(dialog, IDOK) : nullptr;
    wchar_t text[32] = {};
    if (b) GetWindowTextW(b, text, 32);
    if (b && std::wstring(text) == L"Beenden" && IsWindowVisible(b))
      button = b;
    else
      Sleep(100);
  }
  ASSERT_NE(button, nullptr) << "no end button";
  EXPECT_EQ(WaitForSingleObject(process, 500), static_cast<DWORD>(WAIT_TIMEOUT));  // it waits for the user
  // Sends the same WM_COMMAND a click on the button would send to its dialog; posting avoids
  // blocking the test on the other process.
  PostMessageW(GetParent(button), WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), reinterpret_cast<LPARAM>(button));
  ASSERT_EQ(WaitForSingleObject(process, 20000), static_cast<DWORD>(WAIT_OBJECT_0));
  // Starts at 1 so a failed GetExitCodeProcess cannot look like exit code 0.
  DWORD code = 1;
  GetExitCodeProcess(process, &code);
  CloseHandle(process);
  EXPECT_EQ(code, 0u);
}

}  // namespace
