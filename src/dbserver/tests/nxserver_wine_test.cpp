// nxServer.exe under Wine: started as a program and ended through its messaging window from this (another)
// process, and registered, used, stopped and unregistered as a service.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/win32/wide.h"
#include "remote/remote.h"

namespace {

// Message number the program's messaging window answers; the test sends it with different wParam
// and lParam values and checks only the replies and whether the program then exits.
constexpr UINT kServerMessage = 0x14F1;
// Class and caption together pick the program's messaging window for FindWindowW.
constexpr wchar_t kClass[] = L"TnxSrvMessagesDialog";
constexpr wchar_t kCaption[] = L"nxSrvMessagesDialog";
// /INSTALL registers the service under this name, and ServiceCleanup, ServiceState and the config
// query all open it by it.
constexpr wchar_t kServiceName[] = L"QrvDBServer";

using qv::platform::win32::U;
using qv::platform::win32::W;

// Build folders arrive as Linux paths; Wine maps the root file system to Z:.
std::wstring HostPath(const char* unix_path) {
  // A path such as "/home/b/bin" becomes "Z:\home\b\bin\" after the slash swap below; the string
  // always holds at least "Z:", so back() is valid.
  std::wstring w = L"Z:" + W(unix_path);
  std::replace(w.begin(), w.end(), L'/', L'\\');
  // The trailing backslash lets callers append a file name directly, as in HostPath(Q_BIN_DIR) +
  // L"nxServer.exe".
  if (w.back() != L'\\') w += L'\\';
  return w;
}

// Returns the whole file, or "" when it cannot be opened, so Port() reads 0 before the log exists.
std::string ReadAll(const std::wstring& path) {
  // The wide sharing flags let the log be read while the server still has it open for writing.
  HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return "";
  std::string out;
  char buf[4096];
  DWORD n = 0;
  while (ReadFile(h, buf, sizeof buf, &n, nullptr) && n > 0) out.append(buf, n);
  CloseHandle(h);
  return out;
}

void WriteAll(const std::wstring& path, const std::string& bytes) {
  // CREATE_ALWAYS truncates an existing file; no other handle may share it while it is written.
  HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  // In a void helper ASSERT_NE returns only from this function; the calling test goes on.
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DWORD n = 0;
  WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &n, nullptr);
  CloseHandle(h);
}

// Polls cond every 50 ms and gives up once more than ms milliseconds have passed; a cond already
// true returns at once, and the unsigned subtraction stays right across a GetTickCount wraparound.
template <class F>
bool WaitUntil(F cond, DWORD ms) {
  DWORD start = GetTickCount();
  while (!cond()) {
    if (GetTickCount() - start > ms) return false;
    Sleep(50);
  }
  return true;
}

// A server folder with a copy of nxServer.exe and a settings file for loopback; removed at the end.
class ServerFolder {
 public:
  ServerFolder() {
    wchar_t tmp[MAX_PATH];
    GetTempPathW(MAX_PATH, tmp);
    // Process id and tick count in the name keep the folders of concurrent or repeated runs apart.
    dir_ = std::wstring(tmp) + L"qvnxsrv-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
           std::to_wstring(GetTickCount()) + L"\\";
    CreateDirectoryW(dir_.c_str(), nullptr);
    exe_ = dir_ + L"nxServer.exe";
    // FALSE as the last argument lets the copy overwrite an existing file.
    EXPECT_TRUE(CopyFileW((HostPath(Q_BIN_DIR) + L"nxServer.exe").c_str(), exe_.c_str(), FALSE));
    std::string d = U(dir_);
    WriteAll(dir_ + L"nxServer.nxdbworksettings",
             "[ServerEngine_AliasHandler]\r\nAliases_Value=QrvDB=" + d + "Daten\\;UpdateDB=" + d +
                 "Upd\\;\r\n"
                 "[TCPIPv4Transport]\r\nActive_Value=TRUE\r\nPort_Value=0\r\nListenAddresses_Value=127.0.0.1\r\n"
                 "RespondToBroadcasts_Value=FALSE\r\n"
                 "[nxWinsockTransport1]\r\nActive_Value=FALSE\r\n"
                 "[EventLog]\r\nFileName_Value=" +
                 d + "EventLog.log\r\n");
  }
  ~ServerFolder() {
    // Only these three files are deleted, and RemoveDirectoryW fails on a folder that still holds
    // anything, which is why the service test deletes its table file from Daten itself.
    for (const wchar_t* f : {L"nxServer.exe", L"nxServer.nxdbworksettings", L"EventLog.log"})
      DeleteFileW((dir_ + f).c_str());
    RemoveDirectoryW((dir_ + L"Daten").c_str());
    RemoveDirectoryW((dir_ + L"Upd").c_str());
    RemoveDirectoryW(dir_.c_str());
  }
  const std::wstring& dir() const { return dir_; }
  const std::wstring& exe() const { return exe_; }
  std::string EventLog() const { return ReadAll(dir_ + L"EventLog.log"); }
  // The plain port the server reports in its event log once it listens (0 while it does not yet).
  uint16_t Port() const {
    std::string log = EventLog();
    // rfind takes the latest line, so after a restart the newest port wins; 22 is the length of
    // the searched text, so atoi starts at the digits and yields 0 if none follow.
    size_t at = log.rfind("bereit: TCP/IPv4 Port ");
    return at == std::string::npos ? 0 : static_cast<uint16_t>(std::atoi(log.c_str() + at + 22));
  }

 private:
  std::wstring dir_, exe_;
};

// A started process; killed at the end if it still runs.
struct Child {
  PROCESS_INFORMATION pi{};
  bool started = false;
  Child(const std::wstring& exe, const std::wstring& args, const std::wstring& dir) {
    // The quoted exe becomes the first argument even when its path holds blanks; args follow after
    // one space.
    std::wstring cmd = L"\"" + exe + L"\"" + (args.empty() ? L"" : L" " + args);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    // No handles are inherited, and the child starts in dir, the folder holding its settings file.
    started = CreateProcessW(exe.c_str(), &cmd[0], nullptr, nullptr, FALSE, 0, nullptr, dir.c_str(), &si, &pi) != 0;
  }
  ~Child() {
    if (!started) return;
    // A zero wait tells a running process from one that has ended; only a running one is
    // terminated, with exit code 99.
    if (WaitForSingleObject(pi.hProcess, 0) == WAIT_TIMEOUT) TerminateProcess(pi.hProcess, 99);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
  }
  // Exit code, or -1 when it did not end in time.
  int Wait(DWORD ms) {
    // A process never started, or one still running after ms, gives -1, so a hang shows up as a
    // failed EXPECT.
    if (!started || WaitForSingleObject(pi.hProcess, ms) != WAIT_OBJECT_0) return -1;
    DWORD code = 0;
    GetExitCodeProcess(pi.hProcess, &code);
    return static_cast<int>(code);
  }
};

qv::ts::RemoteAddress Loopback(uint16_t port) {
  qv::ts::RemoteAddress a;
  // Alias and host go in one string; the port comes from the event log.
  a.server = "QrvDB@127.0.0.1";
  a.port = port;
  a.connect_timeout_ms = 3000;
  return a;
}

TEST(NxServer, ProgramAnswersAndEndsThroughItsMessagingWindow) {
  ServerFolder folder;
  Child server(folder.exe(), L"", folder.dir());
  ASSERT_TRUE(server.started);
  HWND hwnd = nullptr;
  // The window appears some time after start; the lambda keeps the handle for the SendMessageW
  // calls below.
  ASSERT_TRUE(WaitUntil([&] { return (hwnd = FindWindowW(kClass, kCaption)) != nullptr; }, 15000));
  ASSERT_TRUE(WaitUntil([&] { return folder.Port() != 0; }, 5000)) << folder.EventLog();
  // The Upd folder of the UpdateDB alias exists once the server has started.
  EXPECT_EQ(GetFileAttributesW((folder.dir() + L"Upd").c_str()) & FILE_ATTRIBUTE_DIRECTORY, FILE_ATTRIBUTE_DIRECTORY);

  // The reply is 0 before any client connects and 1 below, after one session has opened a
  // database.
  EXPECT_EQ(SendMessageW(hwnd, kServerMessage, 0, 0xFEFF), 0);
  auto session = qv::ts::RemoteSession::Connect(Loopback(folder.Port()));
  ASSERT_TRUE(session.ok()) << session.status().ToString();
  EXPECT_GE(*session->ServerVersion(), 20600u);
  auto db = session->OpenDatabase("UpdateDB");
  ASSERT_TRUE(db.ok());
  EXPECT_EQ(SendMessageW(hwnd, kServerMessage, 0, 0xFEFF), 1);
  EXPECT_EQ(SendMessageW(hwnd, kServerMessage, 1, 0xFEFF), 0);  // only wParam 0 is the query

  // After this lParam the test expects the program to end with exit code 0, its window to vanish
  // and its log to report the end.
  EXPECT_EQ(SendMessageW(hwnd, kServerMessage, 0, 0xFEFE), 0);
  EXPECT_EQ(server.Wait(15000), 0);
  EXPECT_EQ(FindWindowW(kClass, kCaption), nullptr);
  // The database handle still held now fails with kServerNotFound.
  EXPECT_EQ(db->TableNames().status().code(), qv::ts::kServerNotFound);
  std::string log = folder.EventLog();
  EXPECT_NE(log.find("Server QrvDB beendet"), std::string::npos) << log;
}

// Unregisters the service if a test left it behind.
struct ServiceCleanup {
  // Runs also when an ASSERT ends the test early, and ignores each failure, since the service may
  // be absent; the tests declare it after ServerFolder, so it runs before the folder is deleted.
  ~ServiceCleanup() {
    SC_HANDLE scm = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    if (!scm) return;
    SC_HANDLE svc = OpenServiceW(scm, kServiceName, SERVICE_STOP | DELETE);
    if (svc) {
      SERVICE_STATUS st;
      ControlService(svc, SERVICE_CONTROL_STOP, &st);
      DeleteService(svc);
      CloseServiceHandle(svc);
    }
    CloseServiceHandle(scm);
  }
};

// Returns 0 when the manager or the service cannot be opened or queried; every service state is
// nonzero, so 0 stands for "not registered".
DWORD ServiceState() {
  SC_HANDLE scm = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  if (!scm) return 0;
  SC_HANDLE svc = OpenServiceW(scm, kServiceName, SERVICE_QUERY_STATUS);
  DWORD state = 0;
  SERVICE_STATUS st{};
  if (svc && QueryServiceStatus(svc, &st)) state = st.dwCurrentState;
  if (svc) CloseServiceHandle(svc);
  CloseServiceHandle(scm);
  return state;
}

TEST(NxServer, ServiceIsRegisteredStartedUsedStoppedAndUnregistered) {
  ServerFolder folder;
  ServiceCleanup cleanup;
  // An unknown switch ends with exit code 1; each temporary Child is waited on and destroyed
  // within its statement.
  EXPECT_EQ(Child(folder.exe(), L"/BOGUS /SILENT", folder.dir()).Wait(15000), 1);
  EXPECT_EQ(Child(folder.exe(), L"/START /SILENT", folder.dir()).Wait(15000), 1);  // /START only with /INSTALL

  // /INSTALL /START registers and starts the service and exits with 0.
  ASSERT_EQ(Child(folder.exe(), L"/INSTALL /START /SILENT", folder.dir()).Wait(30000), 0) << folder.EventLog();
  EXPECT_EQ(ServiceState(), static_cast<DWORD>(SERVICE_RUNNING));
  ASSERT_TRUE(WaitUntil([&] { return folder.Port() != 0; }, 10000)) << folder.EventLog();
  auto session = qv::ts::RemoteSession::Connect(Loopback(folder.Port()));
  ASSERT_TRUE(session.ok()) << session.status().ToString();
  auto db = session->OpenDatabase("QrvDB");
  ASSERT_TRUE(db.ok());
  qv::ts::Dictionary d;
  d.AddField("Name", qv::ts::FieldType::kNullString, 20);
  ASSERT_TRUE(db->CreateTable("T", d).ok());

  // /UNINSTALL stops the running service and removes it; the open database then fails as after a
  // program end.
  ASSERT_EQ(Child(folder.exe(), L"/UNINSTALL /SILENT", folder.dir()).Wait(30000), 0) << folder.EventLog();
  EXPECT_EQ(ServiceState(), 0u);  // gone
  EXPECT_EQ(db->TableNames().status().code(), qv::ts::kServerNotFound);
  EXPECT_EQ(Child(folder.exe(), L"/UNINSTALL /SILENT", folder.dir()).Wait(30000), 0);  // nothing left to do
  std::string log = folder.EventLog();
  EXPECT_NE(log.find("Dienst registriert"), std::string::npos) << log;
  EXPECT_NE(log.find("Dienst beendet und entfernt"), std::string::npos) << log;
  // With its table file gone Daten is empty, so ~ServerFolder can remove it.
  DeleteFileW((folder.dir() + L"Daten\\T.nx1").c_str());
}

TEST(NxServer, ServiceAccountAndPasswordAreTakenAsTypedAndNeverLogged) {
  ServerFolder folder;
  ServiceCleanup cleanup;
  // Blanks inside the values stay part of them: the account runs up to /PASSWORD and the password
  // up to /x.
  ASSERT_EQ(
      Child(folder.exe(), L"/INSTALL /SILENT /USERNAME:.\\qv Nutzer /PASSWORD:ge heim /x", folder.dir()).Wait(30000), 0)
      << folder.EventLog();
  SC_HANDLE scm = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  ASSERT_NE(scm, nullptr);
  SC_HANDLE svc = OpenServiceW(scm, kServiceName, SERVICE_QUERY_CONFIG);
  ASSERT_NE(svc, nullptr);
  DWORD need = 0;
  // The first call, without a buffer, only reports the needed size in need.
  QueryServiceConfigW(svc, nullptr, 0, &need);
  std::vector<char> buf(need);
  auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buf.data());
  ASSERT_TRUE(QueryServiceConfigW(svc, config, need, &need));
  EXPECT_EQ(std::wstring(config->lpServiceStartName), L".\\qv Nutzer");
  // The registered command line carries /SERVICE.
  EXPECT_NE(std::wstring(config->lpBinaryPathName).find(L"/SERVICE"), std::wstring::npos);
  CloseServiceHandle(svc);
  CloseServiceHandle(scm);
  ASSERT_EQ(Child(folder.exe(), L"/UNINSTALL /SILENT", folder.dir()).Wait(30000), 0);
  std::string log = folder.EventLog();
  EXPECT_NE(log.find("Konto: .\\qv Nutzer"), std::string::npos) << log;
  // No part of the password may appear in the log.
  EXPECT_EQ(log.find("heim"), std::string::npos) << log;
}

}  // namespace
