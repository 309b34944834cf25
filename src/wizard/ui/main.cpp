// install.exe: single-instance check, firewall entry, the wizard window and its message loop.
#include <windows.h>
#include <commctrl.h>
#include <objbase.h>
#include <shellapi.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/win32/dll_search.h"
#include "platform/win32/handles.h"
#include "runtime/trace.h"
#include "wizard/model/wizard.h"
#include "wizard/ui/win_env.h"
#include "wizard/ui/win_text.h"
#include "wizard/ui/wizard_window.h"
#include "wizard/work/work_steps.h"

using namespace qv::wizard;
using namespace qv::wizard::ui;

namespace {

// Set only once the wizard frame exists. Until then AppProc leaves every message to the default
// handling.
HWND g_frame = nullptr;

// The hidden application window other instances look for (class "TApplication", title "Installer").
LRESULT CALLBACK AppProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_SYSCOMMAND:
    case WM_ACTIVATE:
    case WM_SETFOCUS:
    case WM_SHOWWINDOW:
      if (g_frame && IsWindow(g_frame)) {
        if (IsIconic(g_frame)) ShowWindow(g_frame, SW_RESTORE);
        SetForegroundWindow(g_frame);
      }
      // WM_SYSCOMMAND is consumed so the hidden window never acts on it. The other three messages
      // go on to DefWindowProcW.
      if (msg == WM_SYSCOMMAND) return 0;
      break;
  }
  return DefWindowProcW(h, msg, wp, lp);
}

int Run(HINSTANCE instance) {
  // A second start finds the first instance's hidden window by class and title, restores it if it
  // is minimised (otherwise brings it forward) and exits with 0.
  HWND running = FindWindowW(L"TApplication", L"Installer");
  if (running) {
    if (IsIconic(running))
      ShowWindow(running, SW_RESTORE);
    else
      SetForegroundWindow(running);
    return 0;
  }
  WinEnv env;
  env.AllowThroughFirewall();

  WNDCLASSW wc = {};
  wc.lpfnWndProc = AppProc;
  wc.hInstance = instance;
  wc.lpszClassName = L"TApplication";
  // Registering the class and creating this zero-size tool window makes the running instance
  // findable by the check above.
  RegisterClassW(&wc);
  HWND app = CreateWindowExW(WS_EX_TOOLWINDOW, L"TApplication", L"Installer", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                             instance, nullptr);

  INITCOMMONCONTROLSEX icc = {sizeof icc, ICC_WIN95_CLASSES | ICC_PROGRESS_CLASS | ICC_LISTVIEW_CLASSES};
  InitCommonControlsEx(&icc);
  // The rich edit library must be loaded before the page dialogs that contain RICH controls are
  // created.
  qv::platform::win32::LoadSystemLibrary(L"riched20.dll");
  const qv::platform::win32::ComInit com;  // until the windows and the work are gone

  StartupInfo info;
  info.Args = CommandLineArguments(U(GetCommandLineW()));
  std::string exe = WinEnv::ExePath();
  info.ExePath = exe;
  // The folder keeps its trailing backslash: "C:\Setup\install.exe" gives "C:\Setup\". Without any
  // backslash, npos + 1 wraps to 0 and the folder is empty.
  info.ExeFolder = exe.substr(0, exe.find_last_of('\\') + 1);
  OSVERSIONINFOW ver = {};
  ver.dwOSVersionInfoSize = sizeof ver;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  GetVersionExW(&ver);
#pragma GCC diagnostic pop
  info.WindowsMajor = static_cast<int>(ver.dwMajorVersion);
  wchar_t user[256];
  DWORD user_len = 256;
  if (GetUserNameW(user, &user_len)) info.UserName = U(user);
  wchar_t temp[MAX_PATH], temp_file[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  // With unique set to 0, GetTempFileNameW creates the file itself with the prefix INI. On failure
  // ScriptFile stays empty.
  if (GetTempFileNameW(temp, L"INI", 0, temp_file)) info.ScriptFile = U(temp_file);

  Switches sw = ParseSwitches(info.Args);
  // The silent switch reaches the Env before tracing is configured. The window receives the same
  // flag.
  env.set_silent(sw.Silent);
  env.ConfigureTrace();
  // Declared in the order work, window, wizard, so the wizard, which refers to the other two, is
  // destroyed first.
  std::unique_ptr<WorkSteps> work = CreateWorkSteps();
  WizardWindow window(instance, sw.Silent);
  Wizard wizard(env, window, *work);
  if (!window.Create(&wizard)) {
    MessageBoxW(nullptr, L"Das Fenster des Installationsassistenten konnte nicht angelegt werden.", L"Installer",
                MB_ICONERROR);
    return kExitStartFailed;
  }
  // Set before FormCreate so activations of the hidden window reach the frame during startup.
  g_frame = window.frame();
  // FormCreate can decline to run or close the wizard itself. The message loop is then skipped,
  // but the shutdown below still runs.
  bool run = wizard.FormCreate(info);
  if (run && !wizard.closed()) {
    window.Show();
    window.Run();
  }
  // Shutdown order: the wizard's own teardown, then its windows, the hidden window, the trace, and
  // finally the exit code the wizard chose.
  wizard.FormDestroy();
  window.Destroy();
  if (app) DestroyWindow(app);
  qv::runtime::FinalizeTrace();
  return wizard.exit_code();
}

}  // namespace

// DLL search is restricted before anything else loads. An exception escaping Run is shown in a box
// and ends with kExitFailed.
int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
  qv::platform::win32::RestrictDllSearchToSystem32();
  try {
    return Run(instance);
  } catch (const std::exception& e) {
    MessageBoxW(nullptr, W(e.what()).c_str(), L"Installer", MB_ICONERROR);
  } catch (...) {
    MessageBoxW(nullptr, L"Unerwarteter Fehler.", L"Installer", MB_ICONERROR);
  }
  return kExitFailed;
}
