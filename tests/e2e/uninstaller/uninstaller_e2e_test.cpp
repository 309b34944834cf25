// End-to-end scenarios of Uninstall.exe under Wine: each lays down an installation (files, registry values,
// an install.log written by the real log writer, "Uninstall.dat" copied in as "Uninstall.exe"), runs the
// uninstaller and drives its windows and message boxes through window messages.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "installlog/install_log.h"
#include "installlog/uninstall.h"
#include "remote/remote.h"
#include "uninstaller/resource.h"
#include "uninstaller/texts.h"
#include "uninstaller/win32_text.h"
#include "driver.h"

namespace qv::uninstaller {
namespace {

using installlog::InstallLog;
using namespace e2e;

constexpr char kProductId[] = "QVE2E";
constexpr char kTitle[] = "Testprodukt";
const std::string kUninstallKey =
    std::string("\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\") + kProductId;

// A 24-bit Windows bitmap with a colour ramp (the pictures "ImDeGr.dat" and "ImDeKl.dat").
std::string MakeBitmap(int width, int height) {
  const DWORD stride = ((width * 3 + 3) & ~3), image = stride * height;
  BITMAPFILEHEADER fh{0x4D42, static_cast<DWORD>(sizeof fh + sizeof(BITMAPINFOHEADER) + image), 0, 0,
                      sizeof fh + sizeof(BITMAPINFOHEADER)};
  BITMAPINFOHEADER ih{sizeof ih, width, height, 1, 24, BI_RGB, image, 0, 0, 0, 0};
  std::string file(reinterpret_cast<const char*>(&fh), sizeof fh);
  file.append(reinterpret_cast<const char*>(&ih), sizeof ih);
  for (int y = 0; y < height; ++y) {
    std::string row(stride, '\0');
    for (int x = 0; x < width; ++x) {
      row[3 * x] = static_cast<char>(120 + y * 100 / height);  // blue
      row[3 * x + 1] = static_cast<char>(60 + x * 80 / width);
      row[3 * x + 2] = static_cast<char>(30);
    }
    file += row;
  }
  return file;
}

// ---- one installation laid down by the test

struct Installation {
  std::string dir;  // with trailing backslash
  std::string exe() const { return dir + "Uninstall.exe"; }
  std::string log() const { return dir + "install.log"; }
};

// Links go where the installation puts them: a folder of their own in the common programs menu.
std::string LinksFolder(const std::string& name) {
  wchar_t buf[MAX_PATH] = L"C:\\ProgramData\\Programs";
  DWORD size = sizeof buf;
  RegGetValueW(HKEY_LOCAL_MACHINE, L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders",
               L"Common Programs", RRF_RT_REG_SZ, nullptr, buf, &size);
  return U(std::wstring_view(buf)) + "\\QvE2E-Links-" + name + "\\";
}

// Files: a.exe, Sub\b.dll, SKINS\skin.bmp (created at run time), a link in a folder of its own; registry:
// the product key and the uninstall key. The log is written with the real writer.
Installation LayDown(const std::string& name, const std::string& logged_destination = std::string(),
                     const std::string& uninstaller = "Uninstall.dat") {
  Installation inst;
  inst.dir = "C:\\QvE2E\\" + name + "\\";
  RemoveTree(inst.dir);
  RemoveTree(LinksFolder(name));
  MakeDirs(inst.dir + "Sub\\");
  MakeDirs(inst.dir + "SKINS\\");
  const std::string links = LinksFolder(name);
  MakeDirs(links);
  WriteAll(inst.dir + "a.exe", "MZ not really");
  WriteAll(inst.dir + "Sub\\b.dll", "library");
  WriteAll(inst.dir + "SKINS\\skin.bmp", "made by the product");
  WriteAll(links + "Testprodukt.lnk", "link");
  WriteAll(inst.dir + "ImDeGr.dat", MakeBitmap(164, 290));
  WriteAll(inst.dir + "ImDeKl.dat", MakeBitmap(48, 48));
  EXPECT_TRUE(CopyFileW(W(kBin + uninstaller).c_str(), W(inst.exe()).c_str(), FALSE));

  const std::string dest = logged_destination.empty() ? inst.dir : logged_destination;
  InstallLog log;
  installlog::BlockIdentity id;
  id.title = kTitle;
  id.product_id = kProductId;
  id.version = "1.0";
  id.build = "1";
  id.source = "D:\\";
  id.destination = dest;
  EXPECT_FALSE(log.Begin(id, std::nullopt, installlog::CurrentLogTimestamp()));
  log.NeedDestinationFolder(false);
  log.FileCopy(dest + "a.exe");
  log.MadeDir(dest + "Sub\\");
  log.FileCopy(dest + "Sub\\b.dll");
  log.FileCreate(dest + "SKINS\\*");
  log.FileCreate(dest + "never-created.ini");
  log.FileCreate(dest + "ImDeGr.dat");
  log.FileCreate(dest + "ImDeKl.dat");
  log.AddRegistryBlock("\\Software\\Morvane\\QvE2E\\" + name, "1.0", "InstallPath");
  log.AddUninstallEntryBlock(kProductId);
  log.ShellLink(links + "Testprodukt.lnk");
  WriteAll(inst.log(), log.Serialize());

  RegSet("\\Software\\Morvane\\QvE2E\\" + name + "\\1.0", "InstallPath", inst.dir);
  for (const char* v : {"UninstallString", "DisplayName", "InstallLocation", "Publisher", "DisplayVersion"}) {
    RegSet(kUninstallKey, v, "x");
  }
  return inst;
}

void ExpectRemoved(const Installation& inst, const std::string& name) {
  for (const char* f : {"a.exe", "Sub\\b.dll", "SKINS\\skin.bmp", "ImDeGr.dat", "install.log"}) {
    EXPECT_FALSE(Exists(inst.dir + f)) << f;
  }
  EXPECT_FALSE(Exists(inst.dir + "Sub\\"));
  EXPECT_FALSE(Exists(inst.dir + "SKINS\\"));
  EXPECT_FALSE(Exists(LinksFolder(name)));
  EXPECT_FALSE(RegKeyExists("\\Software\\Morvane\\QvE2E\\" + name + "\\1.0"));
  EXPECT_FALSE(RegKeyExists(kUninstallKey));
}

HWND FindMainForm() {
  const std::wstring caption = W(Fill(text::kCaption, kTitle));
  HWND w = nullptr;
  WaitUntil([&] { return (w = FindWindowW(L"#32770", caption.c_str())) != nullptr && IsWindowVisible(w); }, 15000);
  return w;
}

// ---- scenarios

TEST(Uninstaller, InteractiveRunRemovesEverythingAndDeletesItself) {
  const Installation inst = LayDown("Full");
  ClearPendingRenames();
  Process p(inst.exe(), "-uninstall");
  ASSERT_TRUE(p.ok());
  HWND form = FindMainForm();
  ASSERT_NE(form, nullptr);
  EXPECT_EQ(WindowText(GetDlgItem(form, IDC_LABEL1)), Fill(text::kLabel1, kTitle));
  EXPECT_EQ(WindowText(GetDlgItem(form, IDC_LABEL2)), Fill(text::kLabel2, kTitle, inst.dir));
  EXPECT_FALSE(IsWindowEnabled(GetDlgItem(form, IDC_BUTTON_BAK)));
  Screenshot(form, "uninstall-page0");

  // A second start brings the first to the front and ends at once.
  Process second(inst.exe(), "-uninstall");
  EXPECT_EQ(second.Wait(10000), 0);
  EXPECT_TRUE(IsWindow(form));

  Click(GetDlgItem(form, IDC_BUTTON_NEXT));
  Box ask = FindBox(p.pid());
  EXPECT_EQ(ask.text, std::string(text::kAskRemove1) + kTitle + text::kAskRemove2);
  Answer(ask, IDYES);

  // No failures: page 2 follows at once with "Fertigstellen".
  ASSERT_TRUE(WaitUntil([&] { return WindowText(GetDlgItem(form, IDC_BUTTON_NEXT)) == text::kButtonFinish; }, 20000));
  EXPECT_TRUE(IsWindowVisible(GetDlgItem(form, IDC_LABEL_DEINST_OK)));
  EXPECT_FALSE(IsWindowVisible(GetDlgItem(form, IDC_MEMO_FILES)));
  EXPECT_EQ(WindowText(GetDlgItem(form, IDC_LABEL_DEINST_OK2)), Fill(text::kDeinstOk2, inst.dir));
  for (int id : {IDC_LABEL_DEINST_OK, IDC_LABEL_DEINST_OK2}) EXPECT_TRUE(TextFits(GetDlgItem(form, id))) << id;
  EXPECT_TRUE(Apart(GetDlgItem(form, IDC_LABEL_DEINST_OK), GetDlgItem(form, IDC_LABEL_DEINST_OK2)));
  Screenshot(form, "uninstall-page2-ok");
  ExpectRemoved(inst, "Full");
  EXPECT_TRUE(Exists(inst.exe()));

  Click(GetDlgItem(form, IDC_BUTTON_NEXT));
  EXPECT_EQ(p.Wait(), 0);
  // The remover deletes the uninstaller and the now empty folder, and schedules its own deletion.
  EXPECT_TRUE(WaitUntil([&] { return !Exists(inst.exe()); }, 15000));
  EXPECT_TRUE(WaitUntil([&] { return !Exists(inst.dir); }, 5000));
  EXPECT_TRUE(WaitUntil([&] { return PendingRenames().find(L"Remover.exe") != std::wstring::npos; }, 5000))
      << U(PendingRenames());
}

TEST(Uninstaller, UserFilesAndLockedFilesStayAndAreListed) {
  const Installation inst = LayDown("Kept");
  WriteAll(inst.dir + "meine Daten.txt", "user data");
  HANDLE locked = CreateFileW(W(inst.dir + "a.exe").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(locked, INVALID_HANDLE_VALUE);

  Process p(inst.exe(), "-uninstall");
  HWND form = FindMainForm();
  ASSERT_NE(form, nullptr);
  Click(GetDlgItem(form, IDC_BUTTON_NEXT));
  Answer(FindBox(p.pid()), IDYES);
  // The failure notice stays on page 1 until Next.
  ASSERT_TRUE(WaitUntil([&] { return IsWindowVisible(GetDlgItem(form, IDC_LABEL_DEINST_FAIL)) != FALSE; }, 20000));
  EXPECT_TRUE(IsWindowEnabled(GetDlgItem(form, IDC_BUTTON_NEXT)));
  for (int i = 0; i < installlog::kUninstallStageCount; ++i)
    EXPECT_TRUE(IsWindowVisible(GetDlgItem(form, IDC_TICK1 + i)));
  Screenshot(form, "uninstall-page1-failures");
  CloseHandle(locked);
  Click(GetDlgItem(form, IDC_BUTTON_NEXT));
  ASSERT_TRUE(WaitUntil([&] { return IsWindowVisible(GetDlgItem(form, IDC_MEMO_FILES)) != FALSE; }, 5000));
  EXPECT_EQ(WindowText(GetDlgItem(form, IDC_MEMO_FILES)), inst.dir + "a.exe\r\n");
  EXPECT_FALSE(IsWindowVisible(GetDlgItem(form, IDC_LABEL_DEINST_OK)));
  // The explanation ends with "... um den Assistenten zu verlassen." above the list, not under it.
  EXPECT_TRUE(TextFits(GetDlgItem(form, IDC_LABEL_DEINST_ERR)));
  EXPECT_TRUE(Apart(GetDlgItem(form, IDC_LABEL_DEINST_ERR), GetDlgItem(form, IDC_MEMO_FILES)));
  Screenshot(form, "uninstall-page2-leftovers");
  Click(GetDlgItem(form, IDC_BUTTON_NEXT));
  EXPECT_EQ(p.Wait(), 0);
  EXPECT_TRUE(WaitUntil([&] { return !Exists(inst.exe()); }, 15000));
  EXPECT_TRUE(Exists(inst.dir + "meine Daten.txt"));  // the user's file keeps the folder
  EXPECT_FALSE(Exists(inst.dir + "Sub\\b.dll"));
  EXPECT_FALSE(Exists(inst.log()));
}

TEST(Uninstaller, SilentSwitchRemovesWithoutWindowAndKeepsTheUninstaller) {
  const Installation inst = LayDown("Silent");
  Process p(inst.exe(), "/S");
  EXPECT_EQ(p.Wait(), 0);
  ExpectRemoved(inst, "Silent");
  EXPECT_TRUE(Exists(inst.exe()));
}

// Lines appended to the log (every user may write to the installation folder) so that the uninstaller,
// running as administrator, deletes, clears or starts things elsewhere. Without a record of the log in
// HKLM (installed by an older version) the entries outside the installation are skipped; with the
// wizard's record the altered log stops the unattended run before anything is removed.
TEST(Uninstaller, ExtendedLogNeverReachesOutsideTheInstallation) {
  const std::string victim = "C:\\QvE2E\\Victim\\";
  RemoveTree(victim);
  MakeDirs(victim + "Tree\\");
  for (const char* f : {"v.txt", "Tree\\t.txt", "evil.exe"}) WriteAll(victim + f, "keep");
  RegSet("\\Software\\QvE2E-Victim", "Keep", "1");
  const std::string appended =
      "File Create: " + victim + "v.txt\r\nFile Create: @..\\Victim\\Tree\\*\r\nMade Dir: " + victim +
      "Tree\\\r\nShell Link: " + victim + "v.txt\r\nReg Server: " + victim +
      "evil.exe\r\nRegDB RootKey: HKEY_LOCAL_MACHINE\r\nRegDB Key: \\Software\\QvE2E-Victim\r\n"
      "RegDB Name: Keep\r\n";
  const Installation inst = LayDown("Extended");
  WriteAll(inst.log(), ReadAll(inst.log()) + appended);
  Process p(inst.exe(), "/S");
  EXPECT_EQ(p.Wait(), 0);
  ExpectRemoved(inst, "Extended");
  for (const char* f : {"v.txt", "Tree\\t.txt", "evil.exe"}) EXPECT_TRUE(Exists(victim + f)) << f;
  EXPECT_TRUE(RegKeyExists("\\Software\\QvE2E-Victim"));

  const Installation recorded = LayDown("Recorded");
  const std::string saved = ReadAll(recorded.log());
  RegSet(installlog::kLogIntegrityKey, installlog::LogIntegrityValueName(recorded.log()),
         installlog::LogIntegrityValue(saved));
  WriteAll(recorded.log(), saved + appended);
  Process q(recorded.exe(), "/S");
  EXPECT_EQ(q.Wait(), 0);
  EXPECT_TRUE(Exists(recorded.dir + "a.exe")) << "nothing removed";
  EXPECT_TRUE(Exists(recorded.log()));
  for (const char* f : {"v.txt", "Tree\\t.txt", "evil.exe"}) EXPECT_TRUE(Exists(victim + f)) << f;
}

TEST(Uninstaller, AutoSwitchShowsTheWindowWithoutButtonsAndCloses) {
  const Installation inst = LayDown("Auto");
  Process p(inst.exe(), "-a");
  HWND form = FindMainForm();
  ASSERT_NE(form, nullptr);
  EXPECT_FALSE(IsWindowVisible(GetDlgItem(form, IDC_BUTTON_NEXT)));
  EXPECT_EQ(p.Wait(), 0);
  ExpectRemoved(inst, "Auto");
  EXPECT_TRUE(Exists(inst.exe()));
}

TEST(Uninstaller, ForeignDestinationAsksTheFolderQuestion) {
  const std::string other = "C:\\QvE2E\\Elsewhere\\";
  MakeDirs(other);
  WriteAll(other + "a.exe", "other");
  const Installation inst = LayDown("Folder", other);
  Process p(inst.exe(), "-s");
  Box box = FindBox(p.pid());
  EXPECT_EQ(box.text, installlog::FolderQuestionText(installlog::FolderQuestionWording::kUninstaller, other));
  Answer(box, IDYES);  // abort
  EXPECT_EQ(p.Wait(), 0);
  EXPECT_TRUE(Exists(other + "a.exe"));
  EXPECT_TRUE(Exists(inst.log()));
  EXPECT_TRUE(RegKeyExists(kUninstallKey));
}

// ---- the database server

// nxServer.exe as a program in a folder of its own, with a settings file for a free port on loopback only
// (the event log names the port); ended by the test if it still runs when the scenario is over.
class DbServer {
 public:
  explicit DbServer(const std::string& name) : dir_("C:\\QvE2E\\" + name + "\\") {
    RemoveTree(dir_);
    MakeDirs(dir_);
    EXPECT_TRUE(CopyFileW(W(kBin + "nxServer.exe").c_str(), W(dir_ + "nxServer.exe").c_str(), FALSE));
    WriteAll(dir_ + "nxServer.nxdbworksettings",
             "[ServerEngine_AliasHandler]\r\nAliases_Value=QrvDB=" + dir_ +
                 "Daten\\;\r\n"
                 "[TCPIPv4Transport]\r\nActive_Value=TRUE\r\nPort_Value=0\r\nListenAddresses_Value=127.0.0.1\r\n"
                 "RespondToBroadcasts_Value=FALSE\r\n"
                 "[nxWinsockTransport1]\r\nActive_Value=FALSE\r\n"
                 "[EventLog]\r\nFileName_Value=" +
                 dir_ + "EventLog.log\r\n");
    process_ = std::make_unique<Process>(dir_ + "nxServer.exe", "");
  }
  ~DbServer() {
    process_.reset();
    RemoveTree(dir_);
  }

  // True once the messaging window is there and the server listens.
  bool Ready() {
    return process_->ok() &&
           WaitUntil([] { return FindWindowW(L"TnxSrvMessagesDialog", L"nxSrvMessagesDialog") != nullptr; }, 15000) &&
           WaitUntil([&] { return Port() != 0; }, 10000);
  }
  Process& process() { return *process_; }
  std::string EventLog() const { return ReadAll(dir_ + "EventLog.log"); }

  // A client session on the server with the database "QrvDB" open: one active connection.
  ts::RemoteDatabase Client() {
    ts::RemoteAddress address;
    address.server = "QrvDB@127.0.0.1";
    address.port = Port();
    address.connect_timeout_ms = 5000;
    auto session = ts::RemoteSession::Connect(address);
    EXPECT_TRUE(session.ok()) << session.status().ToString();
    if (!session.ok()) return ts::RemoteDatabase();
    sessions_.push_back(std::move(*session));
    auto db = sessions_.back().OpenDatabase("QrvDB");
    EXPECT_TRUE(db.ok()) << db.status().ToString();
    return db.ok() ? std::move(*db) : ts::RemoteDatabase();
  }

  // The number of active connections, asked as the uninstaller asks it.
  int Connections() const {
    HWND w = FindWindowW(L"TnxSrvMessagesDialog", L"nxSrvMessagesDialog");
    return w ? static_cast<int>(SendMessageW(w, 0x14F1, 0, 0xFEFF)) : -1;
  }

 private:
  uint16_t Port() const {
    const std::string log = EventLog();
    const size_t at = log.rfind("bereit: TCP/IPv4 Port ");
    return at == std::string::npos ? 0 : static_cast<uint16_t>(std::atoi(log.c_str() + at + 22));
  }

  std::string dir_;
  std::unique_ptr<Process> process_;
  std::vector<ts::RemoteSession> sessions_;
};

// An installation whose log is that of the database server.
Installation LayDownServer(const std::string& name) {
  const Installation inst = LayDown(name);
  std::string log = ReadAll(inst.log());
  const std::string id = std::string("ProductID: ") + kProductId;
  log.replace(log.find(id), id.size(), "ProductID: DORer2UDIrudiv");
  WriteAll(inst.log(), log);
  return inst;
}

TEST(Uninstaller, ServerWithConnectionsIsAskedAndAbortKeepsEverything) {
  const Installation inst = LayDownServer("Server");
  DbServer server("ServerProgram");
  ASSERT_TRUE(server.Ready()) << server.EventLog();
  const ts::RemoteDatabase clients[] = {server.Client(), server.Client()};
  ASSERT_TRUE(WaitUntil([&] { return server.Connections() == 2; }, 10000)) << server.Connections();
  {
    Process p(inst.exe(), "-s");
    Box box = FindBox(p.pid());
    EXPECT_EQ(box.text, installlog::ConnectionQuestionText(2));
    EXPECT_EQ(WindowText(GetDlgItem(box.hwnd, IDNO)), "Abbrechen");
    Screenshot(box.hwnd, "uninstall-connections");
    Answer(box, IDNO);
    EXPECT_EQ(p.Wait(), 0);
    EXPECT_TRUE(Exists(inst.dir + "a.exe"));
    EXPECT_TRUE(Exists(inst.log()));
    EXPECT_EQ(server.process().Wait(0), -1);  // still running, its clients still served
    EXPECT_EQ(server.Connections(), 2);
    EXPECT_TRUE(clients[0].TableNames().ok());
  }
  {  // Yes: the server ends in order (its clients are cut off), then everything goes.
    Process p(inst.exe(), "-s");
    Answer(FindBox(p.pid()), IDYES);
    EXPECT_EQ(server.process().Wait(15000), 0);
    EXPECT_EQ(p.Wait(), 0);
    ExpectRemoved(inst, "Server");
    for (const ts::RemoteDatabase& db : clients) EXPECT_EQ(db.TableNames().status().code(), ts::kServerNotFound);
    EXPECT_NE(server.EventLog().find("Server QrvDB beendet"), std::string::npos) << server.EventLog();
  }
}

// Nobody connected: nothing to ask, the server is ended before the removal.
TEST(Uninstaller, ServerWithoutConnectionsIsEndedWithoutQuestion) {
  const Installation inst = LayDownServer("IdleServer");
  DbServer server("IdleServerProgram");
  ASSERT_TRUE(server.Ready()) << server.EventLog();
  ASSERT_EQ(server.Connections(), 0);
  Process p(inst.exe(), "-s");
  EXPECT_EQ(p.Wait(), 0);  // a question would keep it waiting
  EXPECT_EQ(server.process().Wait(15000), 0);
  EXPECT_NE(server.EventLog().find("Server QrvDB beendet"), std::string::npos) << server.EventLog();
  ExpectRemoved(inst, "IdleServer");
}

TEST(Uninstaller, MissingDamagedAndGarbageLogs) {
  struct Case {
    const char* name;
    std::string log;      // empty: no log at all
    const char* message;  // the message box that ends the program
  };
  const std::string dir = "C:\\QvE2E\\Bad\\";
  const Case cases[] = {
      {"missing", std::string(), text::kLogMissing},
      {"no title", "*** THIS FILE MUST NOT BE ALTERED! ***\r\nProductID: X\r\nDestination: " + dir + "\r\n",
       text::kLogDamaged},
  };
  for (const Case& c : cases) {
    RemoveTree(dir);
    MakeDirs(dir);
    ASSERT_TRUE(CopyFileW(W(kBin + "Uninstall.dat").c_str(), W(dir + "Uninstall.exe").c_str(), FALSE));
    if (!c.log.empty()) WriteAll(dir + "install.log", c.log);
    Process p(dir + "Uninstall.exe", "-uninstall");
    Box box = FindBox(p.pid());
    EXPECT_EQ(box.text, c.message) << c.name;
    Answer(box, IDOK);
    EXPECT_NE(p.Wait(), -1) << c.name;  // ends without showing its window
  }

  // A log cut off in the middle of a line, with binary garbage and lines of unknown prefixes: the valid
  // lines are carried out, the rest is ignored, nothing outside the log's entries is touched.
  RemoveTree(dir);
  MakeDirs(dir + "Sub\\");
  ASSERT_TRUE(CopyFileW(W(kBin + "Uninstall.dat").c_str(), W(dir + "Uninstall.exe").c_str(), FALSE));
  WriteAll(dir + "a.txt", "a");
  WriteAll(dir + "Sub\\keep.txt", "not in the log");
  WriteAll(dir + "Sub\\b.txt", "b");
  std::string garbage = "*** THIS FILE MUST NOT BE ALTERED! ***\r\nTitle: Kaputt\r\nDestination: " + dir +
                        "\r\n\x01\x02\xff\xfe garbage\r\nfile copy: @Sub\\keep.txt\r\nFile Copy: relative.txt\r\n"
                        "File Copy: @a.txt\r\nFile Copy: @Sub\\b.txt\r\nMade Dir: @Sub\\\r\nFile Cop";
  garbage.push_back('\0');
  garbage += "y: @Sub\\keep.txt";
  WriteAll(dir + "install.log", garbage);
  Process p(dir + "Uninstall.exe", "-s");
  EXPECT_EQ(p.Wait(), 0);
  EXPECT_FALSE(Exists(dir + "a.txt"));
  EXPECT_FALSE(Exists(dir + "Sub\\b.txt"));
  EXPECT_TRUE(Exists(dir + "Sub\\keep.txt"));
  EXPECT_FALSE(Exists(dir + "install.log"));
}

// ---- self-removal

TEST(Remover, WaitsForTheUninstallerWindowThenDeletesItAndSchedulesItself) {
  const std::string dir = "C:\\QvE2E\\Rem\\", temp = "C:\\QvE2E\\RemTemp\\";
  RemoveTree(dir);
  RemoveTree(temp);
  MakeDirs(dir);
  MakeDirs(temp);
  WriteAll(dir + "Uninstall.exe", "the uninstaller");
  SetFileAttributesW(W(dir + "Uninstall.exe").c_str(), FILE_ATTRIBUTE_READONLY);
  ASSERT_TRUE(CopyFileW(W(kBin + "Remover.exe").c_str(), W(temp + "Remover.exe").c_str(), FALSE));
  ClearPendingRenames();

  // A stand-in for the uninstaller's application window.
  WNDCLASSW wc{};
  wc.lpfnWndProc = DefWindowProcW;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = L"TApplication";
  RegisterClassW(&wc);
  HWND app = CreateWindowExW(0, L"TApplication", L"QvE2E Remover", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, wc.hInstance,
                             nullptr);
  ASSERT_NE(app, nullptr);
  Process remover(temp + "Remover.exe", "\"" + dir + "Uninstall.exe\" \"QvE2E Remover\"");
  ASSERT_TRUE(remover.ok());
  EXPECT_EQ(remover.Wait(800), -1);  // still waiting
  EXPECT_TRUE(Exists(dir + "Uninstall.exe"));
  DestroyWindow(app);
  EXPECT_EQ(remover.Wait(10000), 0);
  EXPECT_FALSE(Exists(dir + "Uninstall.exe"));
  EXPECT_FALSE(Exists(dir));  // the emptied folder
  const std::wstring pending = PendingRenames();
  EXPECT_NE(pending.find(W("QvE2E\\RemTemp\\Remover.exe")), std::wstring::npos) << U(pending);
}

TEST(Remover, PathThatDoesNotExistChangesNothing) {
  const std::string temp = "C:\\QvE2E\\RemTemp2\\";
  RemoveTree(temp);
  MakeDirs(temp);
  ASSERT_TRUE(CopyFileW(W(kBin + "Remover.exe").c_str(), W(temp + "Remover.exe").c_str(), FALSE));
  ClearPendingRenames();
  Process remover(temp + "Remover.exe", "\"C:\\QvE2E\\Nowhere\\Uninstall.exe\" \"MRV Uninstall\"");
  EXPECT_EQ(remover.Wait(10000), 0);
  EXPECT_EQ(PendingRenames(), L"");
  EXPECT_TRUE(Exists(temp + "Remover.exe"));
}

// Next, Yes to the question, and "Fertigstellen" once the removal is done.
void RemoveUpToTheEnd(const Process& p) {
  HWND form = FindMainForm();
  ASSERT_NE(form, nullptr);
  Click(GetDlgItem(form, IDC_BUTTON_NEXT));
  Answer(FindBox(p.pid()), IDYES);
  ASSERT_TRUE(WaitUntil([&] { return WindowText(GetDlgItem(form, IDC_BUTTON_NEXT)) == text::kButtonFinish; }, 20000));
  Click(GetDlgItem(form, IDC_BUTTON_NEXT));
}

TEST(Remover, UninstallerWithoutRecordsStaysInPlace) {
  const Installation inst = LayDown("NoRecords", std::string(), "Uninstall.exe");  // byte 2 is 0x50
  ClearPendingRenames();
  Process p(inst.exe(), "-uninstall");
  RemoveUpToTheEnd(p);
  EXPECT_EQ(p.Wait(), 0);
  Sleep(1000);
  EXPECT_TRUE(Exists(inst.exe()));
  EXPECT_EQ(PendingRenames(), L"");
  ExpectRemoved(inst, "NoRecords");
}

// The remover cannot be written to the temporary folder (it does not exist): the uninstaller says so,
// ends normally and stays on disk.
TEST(Remover, RemoverThatCannotBeStartedIsReported) {
  const Installation inst = LayDown("NoRemover");
  ClearPendingRenames();
  const std::string missing = "C:\\QvE2E\\KeinTemp";
  RemoveTree(missing);
  Process p(inst.exe(), "-uninstall", {"", {"TEMP=" + missing, "TMP=" + missing}});
  RemoveUpToTheEnd(p);
  Box box = FindBox(p.pid());
  EXPECT_EQ(box.text, text::kRemoverFailed);
  Screenshot(box.hwnd, "uninstall-remover-failed");
  Answer(box, IDOK);
  EXPECT_EQ(p.Wait(), 0);
  EXPECT_TRUE(Exists(inst.exe()));
  EXPECT_EQ(PendingRenames(), L"");
  ExpectRemoved(inst, "NoRemover");
  RemoveTree(inst.dir);
}

TEST(ExeMod, CopyNamedTemp0a0ReplacesItsTargetAndIsDeletedByIt) {
  const std::string dir = "C:\\QvE2E\\Swap\\";
  RemoveTree(dir);
  MakeDirs(dir);
  ASSERT_TRUE(CopyFileW(W(kBin + "Remover.exe").c_str(), W(dir + "Target.exe").c_str(), FALSE));
  SetFileAttributesW(W(dir + "Target.exe").c_str(), FILE_ATTRIBUTE_READONLY);
  ASSERT_TRUE(CopyFileW(W(kBin + "Uninstall.dat").c_str(), W(dir + "temp0a0.exe").c_str(), FALSE));
  Process copy(dir + "temp0a0.exe", "\"" + dir + "Target.exe\"");
  EXPECT_EQ(copy.Wait(15000), 0);
  // The restarted target deletes the copy, then starts normally: without a log it says so and ends.
  Box box = FindBox(0);
  EXPECT_EQ(box.text, text::kLogMissing);
  Answer(box, IDOK);
  EXPECT_TRUE(WaitUntil([&] { return !Exists(dir + "temp0a0.exe"); }, 10000));
  EXPECT_EQ(ReadAll(dir + "Target.exe"), ReadAll(kBin + "Uninstall.dat"));
}

}  // namespace
}  // namespace qv::uninstaller
