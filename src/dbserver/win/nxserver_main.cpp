// nxServer.exe: the database server as a Windows program or service.
//
//   nxServer.exe                                   runs as a program (settings file beside the program)
//   nxServer.exe /INSTALL [/START] [/SILENT] [/INTERACTIVE] [/USERNAME:account /PASSWORD:password]
//                                                  registers (and starts) the service "QrvDBServer"
//   nxServer.exe /UNINSTALL [/SILENT]              stops and unregisters the service
//   nxServer.exe /SERVICE                          what the service manager runs
//
// Exit codes: see ExitCode below. Both modes open the messaging window (remote/server_window.h): it answers
// the number of connected clients and ends the server in order when asked.
#include <windows.h>
#include <shellapi.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/win32/dll_search.h"
#include "platform/win32/wide.h"
#include "dbserver/server.h"
#include "dbserver/settings.h"
#include "remote/server_window.h"
#include "platform/win32/handles.h"

namespace {

using qv::dbserver::EventLog;
using qv::dbserver::Server;
using qv::dbserver::SettingsFile;

// The result of every mode. In service mode, RunServer's code is also reported to the service
// manager as the service-specific exit code.
enum ExitCode : int {
  kExitOk = 0,
  kExitUsage = 1,         // unknown or contradictory switches
  kExitServerFailed = 2,  // the server could not start (settings, ports, folders; see the event log)
  kExitNoServiceManager = 3,
  kExitRegisterFailed = 4,
  kExitStartFailed = 5,
  kExitStopFailed = 6,
  kExitUnregisterFailed = 7,
};

// A private message posted to the messaging window. Both a terminate request and a service stop
// control post it, so the server always ends from the message loop.
constexpr UINT kStopNow = WM_APP + 1;
constexpr UINT_PTR kStatusTimer = 1;
constexpr wchar_t kServiceName[] = L"QrvDBServer";
constexpr wchar_t kServiceDisplayName[] = L"QrvDB Datenbankserver";
// WaitForState and the stop loop in UninstallService both poll every 100 ms up to this limit.
constexpr DWORD kServiceWaitMs = 30000;

using qv::platform::win32::U;
using qv::platform::win32::W;

// Filled by ParseOptions. The account and password are set by TakeAccount before the rest of the
// line is split into switches.
struct Options {
  bool install = false, start = false, silent = false, interactive = false, uninstall = false, service = false;
  std::wstring username, password;
};

std::wstring Upper(std::wstring s) {
  if (!s.empty()) CharUpperBuffW(&s[0], static_cast<DWORD>(s.size()));
  return s;
}

// Strips one pair of quotes only when both ends are quotes, so "\"a b\"" becomes "a b". A lone
// quote character is left as it is.
std::wstring Unquote(std::wstring s) {
  if (s.size() >= 2 && s.front() == L'"' && s.back() == L'"') return s.substr(1, s.size() - 2);
  return s;
}

// The installer writes the account and the password exactly as typed, unquoted, password last:
// "... /USERNAME:" account " /PASSWORD:" password. Both may contain blanks, so they are cut from the raw
// command line (the account up to " /PASSWORD:", the password up to the end) and removed from it.
std::wstring TakeAccount(std::wstring line, Options* o) {
  // Switch names are searched in an uppercased copy so any letter case matches, while the values
  // are cut from the original line to keep their case. Both " /PASSWORD:" and " /USERNAME:" are 11
  // characters long, hence the offset.
  std::wstring upper = Upper(line);
  size_t pw = upper.find(L" /PASSWORD:");
  if (pw == std::wstring::npos) pw = upper.find(L" -PASSWORD:");
  // The password comes first because it is last on the line. For "x /USERNAME:a b /PASSWORD:p w"
  // the password becomes "p w", the line is cut before " /PASSWORD:", and the account then becomes
  // "a b".
  if (pw != std::wstring::npos) {
    o->password = Unquote(line.substr(pw + 11));
    line.resize(pw);
    // The uppercased copy is cut too, so the USERNAME search cannot match text inside the
    // password.
    upper.resize(pw);
  }
  size_t user = upper.find(L" /USERNAME:");
  if (user == std::wstring::npos) user = upper.find(L" -USERNAME:");
  if (user != std::wstring::npos) {
    o->username = Unquote(line.substr(user + 11));
    line.resize(user);
  }
  return line;
}

// Switches with "/" or "-", any letter case.
bool ParseOptions(Options* o) {
  // Only what is left after removing the account and password is split into arguments, so blanks
  // in either value cannot turn into stray, invalid switches.
  std::wstring line = TakeAccount(GetCommandLineW(), o);
  int argc = 0;
  const qv::platform::win32::LocalMemory<LPWSTR*> argv(CommandLineToArgvW(line.c_str(), &argc));
  if (!argv) return false;
  bool ok = true;
  // argv[0] is the program path. Every bad argument only clears ok, so the whole line is still
  // read.
  for (int i = 1; i < argc; ++i) {
    std::wstring a = argv.get()[i];
    if (a.size() < 2 || (a[0] != L'/' && a[0] != L'-')) {
      ok = false;
      continue;
    }
    std::wstring name = a.substr(1);
    name = Upper(name);
    if (name == L"INSTALL")
      o->install = true;
    else if (name == L"START")
      o->start = true;
    else if (name == L"SILENT")
      o->silent = true;
    else if (name == L"INTERACTIVE")
      o->interactive = true;
    else if (name == L"UNINSTALL")
      o->uninstall = true;
    else if (name == L"SERVICE")
      o->service = true;
    else
      ok = false;
  }
  // The booleans add up as 0 or 1, so at most one of the three modes may be given.
  if (o->install + o->uninstall + o->service > 1) ok = false;
  // START, INTERACTIVE and an account only make sense when installing.
  if ((o->start || o->interactive || !o->username.empty()) && !o->install) ok = false;
  if (o->interactive && !o->username.empty()) ok = false;
  return ok;
}

// GetModuleFileNameW returns the full buffer size when it truncates. The buffer then doubles (260,
// then 520, and so on) until the path fits with room to spare.
std::wstring ModulePath() {
  std::vector<wchar_t> buf(MAX_PATH);
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n < buf.size()) return std::wstring(buf.data(), n);
    buf.resize(buf.size() * 2);
  }
}

// Keeps the trailing separator: "C:\Srv\nxServer.exe" gives "C:\Srv\". A path with no separator
// gives ".".
std::string ProgramFolder() {
  std::wstring p = ModulePath();
  size_t slash = p.find_last_of(L"\\/");
  return U(slash == std::wstring::npos ? L"." : p.substr(0, slash + 1));
}

// The event log named in the settings file (for lines written outside a running server).
void LogLine(const std::string& text) {
  // The settings are loaded again on each call. If loading fails, the line is silently dropped.
  auto f = SettingsFile::Load(ProgramFolder());
  if (f.ok()) EventLog(f->settings().event_log).Write(text);
}

void Report(const Options& o, const std::wstring& text, bool error) {
  // SILENT mutes only this path. The failure box at the end of Run is shown regardless.
  if (!o.silent) MessageBoxW(nullptr, text.c_str(), L"nxServer", MB_OK | (error ? MB_ICONERROR : MB_ICONINFORMATION));
}

// ---- the server and its messaging window

struct ServerHost {
  // g_host is shared by RunServer, the window procedure and the service control handler. The
  // handler uses window to reach the message loop.
  std::unique_ptr<Server> server;
  HWND window = nullptr;
  HWND status = nullptr;
};
ServerHost g_host;

void StopServer() {
  if (g_host.server) g_host.server->Stop();
}

void UpdateStatus() {
  // Does nothing before the status child exists or after the server is gone. A port only appears
  // in the text when it is nonzero.
  if (!g_host.status || !g_host.server) return;
  const auto& s = g_host.server->settings();
  std::string text = "Server " + s.server_name;
  if (g_host.server->plain_port()) text += "  TCP/IPv4 Port " + std::to_string(g_host.server->plain_port());
  if (g_host.server->secured_port()) text += "  verschlüsselt Port " + std::to_string(g_host.server->secured_port());
  text += "\r\nVerbindungen: " + std::to_string(g_host.server->ConnectionCount());
  SetWindowTextW(g_host.status, W(text).c_str());
}

LRESULT HandleMessage(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  switch (msg) {
    case qv::remote::kServerMessage:
      // Only requests with wparam 0 are answered here; all others fall through to DefWindowProcW.
      if (wparam != 0) break;
      // The connection count goes back to the sender as the message result, and is 0 when no
      // server is held.
      if (lparam == qv::remote::kServerQueryConnections) return g_host.server ? g_host.server->ConnectionCount() : 0;
      if (lparam == qv::remote::kServerTerminate) {
        // Answer at once; the end runs from the message loop, and the window goes only after it.
        PostMessageW(hwnd, kStopNow, 0, 0);
        return 0;
      }
      break;
    case kStopNow:
    case WM_CLOSE:
      // The timer is killed first so no status update runs during shutdown. The server stops
      // before the window is destroyed, and WM_DESTROY then posts the quit that ends the loop in
      // RunServer.
      KillTimer(hwnd, kStatusTimer);
      StopServer();
      DestroyWindow(hwnd);
      return 0;
    case WM_TIMER:
      UpdateStatus();
      return 0;
    case WM_DESTROY:
      // Cleared so the service control handler stops posting to a window that no longer exists.
      g_host.window = nullptr;
      PostQuitMessage(0);
      return 0;
    default:
      break;
  }
  return DefWindowProcW(hwnd, msg, wparam, lparam);
}

LRESULT CALLBACK WindowProc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  // An exception must not leave the window procedure into system code. It is logged to the event
  // log instead, and the message returns 0.
  try {
    return HandleMessage(hwnd, msg, wparam, lparam);
  } catch (const std::exception& e) {
    LogLine(std::string("Interner Fehler im Nachrichtenfenster: ") + e.what());
  } catch (...) {
    LogLine("Interner Fehler im Nachrichtenfenster");
  }
  return 0;
}

// Starts the server, runs the messaging window until the server is told to end, then ends it in order.
// on_ready runs once the server listens and the window exists.
int RunServer(bool visible, bool minimized_default, std::string* error, void (*on_ready)() = nullptr) {
  auto file = SettingsFile::Load(ProgramFolder());
  if (!file.ok()) {
    *error = file.status().ToString();
    return kExitServerFailed;
  }
  // The window starts minimized only when both the settings and the caller ask for it; the service
  // passes false.
  bool minimized = file->settings().minimize_on_start && minimized_default;
  auto server = Server::Start(std::move(*file));
  if (!server.ok()) {
    *error = server.status().ToString();
    return kExitServerFailed;
  }
  // The server already listens at this point. Every later failure must stop it and release it
  // before returning.
  g_host.server = std::move(*server);

  HINSTANCE inst = GetModuleHandleW(nullptr);
  const std::wstring class_name = W(qv::remote::kServerWindowClass);
  const std::wstring caption = W(qv::remote::kServerWindowCaption);
  WNDCLASSW wc{};
  wc.lpfnWndProc = WindowProc;
  wc.hInstance = inst;
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  wc.lpszClassName = class_name.c_str();
  RegisterClassW(&wc);
  // A visible window is tried first, even for the service.
  g_host.window =
      CreateWindowExW(0, class_name.c_str(), caption.c_str(), WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX,
                      CW_USEDEFAULT, CW_USEDEFAULT, 420, 120, nullptr, nullptr, inst, nullptr);
  // A service may run without a desktop: a message-only window still takes the stop request.
  if (!g_host.window && !visible)
    g_host.window =
        CreateWindowExW(0, class_name.c_str(), caption.c_str(), 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, inst, nullptr);
  if (!g_host.window) {
    *error = "Nachrichtenfenster kann nicht angelegt werden (Fehler " + std::to_string(GetLastError()) + ")";
    StopServer();
    g_host.server.reset();
    return kExitServerFailed;
  }
  // The status text is a child of the messaging window. It is filled now and then again every
  // second by the timer.
  g_host.status =
      CreateWindowExW(0, L"STATIC", L"", WS_CHILD | WS_VISIBLE, 10, 10, 390, 60, g_host.window, nullptr, inst, nullptr);
  UpdateStatus();
  SetTimer(g_host.window, kStatusTimer, 1000, nullptr);
  if (visible) ShowWindow(g_host.window, minimized ? SW_SHOWMINNOACTIVE : SW_SHOWNORMAL);
  // The service passes a callback that reports RUNNING here, so the manager sees it running only
  // once the window exists to take a stop request.
  if (on_ready) on_ready();

  MSG msg;
  // GetMessageW returns 0 on WM_QUIT and -1 on error; both end the loop.
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  // Stops the server even when the loop ended without kStopNow or WM_CLOSE, for example after a
  // GetMessageW error.
  StopServer();
  g_host.server.reset();
  return kExitOk;
}

// ---- service mode

SERVICE_STATUS_HANDLE g_status_handle = nullptr;
SERVICE_STATUS g_status{};

// Stop and shutdown are accepted only while running. A nonzero code is reported as a
// service-specific error: code 2 gives ERROR_SERVICE_SPECIFIC_ERROR with specific code 2. Pending
// states carry a 10-second wait hint.
void SetServiceState(DWORD state, DWORD exit_code = NO_ERROR) {
  g_status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  g_status.dwCurrentState = state;
  g_status.dwControlsAccepted = state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN : 0;
  g_status.dwWin32ExitCode = exit_code == NO_ERROR ? NO_ERROR : ERROR_SERVICE_SPECIFIC_ERROR;
  g_status.dwServiceSpecificExitCode = exit_code;
  g_status.dwWaitHint = state == SERVICE_RUNNING || state == SERVICE_STOPPED ? 0 : 10000;
  SetServiceStatus(g_status_handle, &g_status);
}

// Runs on the dispatcher's thread, not the thread that runs the message loop. The stop is handed
// over by posting kStopNow to the window.
DWORD WINAPI ServiceControl(DWORD control, DWORD, LPVOID, LPVOID) {
  if (control == SERVICE_CONTROL_STOP || control == SERVICE_CONTROL_SHUTDOWN) {
    SetServiceState(SERVICE_STOP_PENDING);
    if (g_host.window) PostMessageW(g_host.window, kStopNow, 0, 0);
    return NO_ERROR;
  }
  // INTERROGATE is answered with NO_ERROR; every other control is refused.
  return control == SERVICE_CONTROL_INTERROGATE ? NO_ERROR : ERROR_CALL_NOT_IMPLEMENTED;
}

void WINAPI ServiceMain(DWORD, LPWSTR*) {
  try {
    // The handle must exist before the first SetServiceState, which reports through it.
    g_status_handle = RegisterServiceCtrlHandlerExW(kServiceName, ServiceControl, nullptr);
    if (!g_status_handle) return;
    SetServiceState(SERVICE_START_PENDING);
    std::string error;
    // The first argument runs the server without a visible window, which allows the message-only
    // fallback when no desktop is available.
    int code = RunServer(false, false, &error, [] { SetServiceState(SERVICE_RUNNING); });
    if (code != kExitOk) LogLine("Dienst konnte nicht starten: " + error);
    SetServiceState(SERVICE_STOPPED, static_cast<DWORD>(code));
  } catch (...) {
    // Any exception still leaves the manager seeing the service as stopped, with code 2.
    SetServiceState(SERVICE_STOPPED, kExitServerFailed);
  }
}

using ScHandle = qv::platform::win32::ServiceHandle;

// Waits until the service reaches `state` (or stops); returns whether it did.
bool WaitForState(SC_HANDLE svc, DWORD state) {
  // Unsigned subtraction of tick counts keeps the elapsed time correct across a GetTickCount
  // wraparound.
  DWORD start = GetTickCount();
  SERVICE_STATUS st{};
  while (QueryServiceStatus(svc, &st)) {
    if (st.dwCurrentState == state) return true;
    if (st.dwCurrentState == SERVICE_STOPPED) return false;
    if (GetTickCount() - start > kServiceWaitMs) return false;
    Sleep(100);
  }
  return false;
}

int InstallService(const Options& o) {
  ScHandle scm(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT | SC_MANAGER_CREATE_SERVICE));
  if (!scm.get()) {
    LogLine("Dienst: Dienststeuerung nicht erreichbar (Fehler " + std::to_string(GetLastError()) + ")");
    Report(o, L"Die Dienststeuerung ist nicht erreichbar.", true);
    return kExitNoServiceManager;
  }
  // The quotes keep blanks in the program folder from splitting the command. /SERVICE makes Run
  // start the dispatcher.
  std::wstring command = L"\"" + ModulePath() + L"\" /SERVICE";
  DWORD type = SERVICE_WIN32_OWN_PROCESS | (o.interactive ? SERVICE_INTERACTIVE_PROCESS : 0);
  const wchar_t* account = o.username.empty() ? nullptr : o.username.c_str();
  // The password is passed only with an account. Null for both makes the service run as
  // LocalSystem.
  const wchar_t* password = o.username.empty() ? nullptr : o.password.c_str();
  ScHandle svc(CreateServiceW(scm.get(), kServiceName, kServiceDisplayName, SERVICE_ALL_ACCESS, type,
                              SERVICE_AUTO_START, SERVICE_ERROR_NORMAL, command.c_str(), nullptr, nullptr, nullptr,
                              account, password));
  // A service that already exists is reconfigured with the same values, so /INSTALL can be
  // repeated.
  if (!svc.get() && GetLastError() == ERROR_SERVICE_EXISTS) {
    svc.reset(OpenServiceW(scm.get(), kServiceName, SERVICE_ALL_ACCESS));
    if (svc.get() && !ChangeServiceConfigW(svc.get(), type, SERVICE_AUTO_START, SERVICE_ERROR_NORMAL, command.c_str(),
                                           nullptr, nullptr, nullptr, account, password, kServiceDisplayName)) {
      // Releasing the handle lets a failed reconfiguration end in the same register failure below.
      svc.reset();
    }
  }
  if (!svc.get()) {
    LogLine("Dienst konnte nicht registriert werden (Fehler " + std::to_string(GetLastError()) + ")");
    Report(o, L"Der Dienst konnte nicht registriert werden.", true);
    return kExitRegisterFailed;
  }
  LogLine("Dienst registriert (Konto: " + (o.username.empty() ? std::string("LocalSystem") : U(o.username)) + ")");
  if (o.start) {
    // A service that is already running counts as started.
    if (!StartServiceW(svc.get(), 0, nullptr) && GetLastError() != ERROR_SERVICE_ALREADY_RUNNING) {
      LogLine("Dienst konnte nicht gestartet werden (Fehler " + std::to_string(GetLastError()) + ")");
      Report(o, L"Der Dienst konnte nicht gestartet werden.", true);
      return kExitStartFailed;
    }
    // The wait succeeds only once ServiceMain reports RUNNING through on_ready. A service that
    // stops first counts as a failed start.
    if (!WaitForState(svc.get(), SERVICE_RUNNING)) {
      Report(o, L"Der Dienst konnte nicht gestartet werden.", true);
      return kExitStartFailed;
    }
  }
  Report(o, o.start ? L"Der Dienst wurde registriert und gestartet." : L"Der Dienst wurde registriert.", false);
  return kExitOk;
}

int UninstallService(const Options& o) {
  ScHandle scm(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
  if (!scm.get()) {
    Report(o, L"Die Dienststeuerung ist nicht erreichbar.", true);
    return kExitNoServiceManager;
  }
  ScHandle svc(OpenServiceW(scm.get(), kServiceName, SERVICE_STOP | SERVICE_QUERY_STATUS | DELETE));
  if (!svc.get()) {
    // A service that is not registered leaves nothing to remove, so this counts as success.
    if (GetLastError() == ERROR_SERVICE_DOES_NOT_EXIST) {
      Report(o, L"Der Dienst ist nicht registriert.", false);
      return kExitOk;
    }
    Report(o, L"Der Dienst kann nicht geöffnet werden.", true);
    return kExitUnregisterFailed;
  }
  SERVICE_STATUS st{};
  // A stop is sent only when the service is not already stopped. ERROR_SERVICE_NOT_ACTIVE covers a
  // service that stopped between the two calls.
  if (QueryServiceStatus(svc.get(), &st) && st.dwCurrentState != SERVICE_STOPPED) {
    if (!ControlService(svc.get(), SERVICE_CONTROL_STOP, &st) && GetLastError() != ERROR_SERVICE_NOT_ACTIVE) {
      Report(o, L"Der Dienst konnte nicht beendet werden.", true);
      return kExitStopFailed;
    }
    DWORD begin = GetTickCount();
    // Deletion waits for the stop, giving up after kServiceWaitMs.
    while (QueryServiceStatus(svc.get(), &st) && st.dwCurrentState != SERVICE_STOPPED) {
      if (GetTickCount() - begin > kServiceWaitMs) {
        Report(o, L"Der Dienst konnte nicht beendet werden.", true);
        return kExitStopFailed;
      }
      Sleep(100);
    }
  }
  if (!DeleteService(svc.get())) {
    LogLine("Dienst konnte nicht entfernt werden (Fehler " + std::to_string(GetLastError()) + ")");
    Report(o, L"Der Dienst konnte nicht entfernt werden.", true);
    return kExitUnregisterFailed;
  }
  LogLine("Dienst beendet und entfernt");
  Report(o, L"Der Dienst wurde beendet und entfernt.", false);
  return kExitOk;
}

int Run() {
  Options o;
  if (!ParseOptions(&o)) {
    // Report honours SILENT as far as it was parsed before the error.
    Report(o,
           L"Aufruf: nxServer.exe [/INSTALL [/START] [/INTERACTIVE | /USERNAME:Konto /PASSWORD:Kennwort] | "
           L"/UNINSTALL] [/SILENT]",
           true);
    return kExitUsage;
  }
  if (o.install) return InstallService(o);
  if (o.uninstall) return UninstallService(o);
  if (o.service) {
    // The table needs a non-const name. The call blocks until the service has stopped, and the
    // manager runs ServiceMain meanwhile.
    SERVICE_TABLE_ENTRYW table[] = {{const_cast<LPWSTR>(kServiceName), ServiceMain}, {nullptr, nullptr}};
    return StartServiceCtrlDispatcherW(table) ? kExitOk : kExitServerFailed;
  }
  std::string error;
  // The program mode shows its window, minimized if the settings ask for it.
  int code = RunServer(true, true, &error);
  if (code != kExitOk) {
    LogLine("Server konnte nicht starten: " + error);
    MessageBoxW(nullptr, W("Der Datenbankserver konnte nicht starten:\n" + error).c_str(), L"nxServer",
                MB_OK | MB_ICONERROR);
  }
  return code;
}

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  // Runs before Run, so it applies to everything that follows.
  qv::platform::win32::RestrictDllSearchToSystem32();
  try {
    return Run();
  } catch (...) {
    // An exception that escapes Run ends the process with kExitServerFailed.
    return kExitServerFailed;
  }
}
