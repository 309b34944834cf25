// KONVIDO.EXE: moves FlashFiler tables into the table store. The setup wizard runs it in automatic mode:
//   KONVIDO.EXE "-fd=<FlashFiler folder>" "-nd=<target folder>" -auto -nowait -noserver -noabort
#include <windows.h>
// after windows.h:
#include <commctrl.h>
#include <objbase.h>
#include <shellapi.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "base/encoding.h"
#include "base/text.h"
#include "converter/converter_app.h"
#include "converter/program_messages.h"
#include "platform/win32/dll_search.h"
#include "converter/win/batch_display.h"
#include "converter/win/main_window.h"
#include "converter/win/win_util.h"
#include "platform/win32/handles.h"
#include "runtime/util.h"

namespace {

using qv::converter::win::ProgramFolder;
using qv::converter::win::U;
using qv::converter::win::W;

// Keeps Windows from replacing a busy window by a ghost window (only where the function exists).
void DisableGhosting() {
  HMODULE user32 = GetModuleHandleW(L"user32.dll");
  if (!user32) return;
  using Fn = void(WINAPI*)();
  auto fn = reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(user32, "DisableProcessWindowsGhosting")));
  if (fn) fn();
}

// Windows scales the dialogs to the system's DPI setting instead of stretching a 96-DPI bitmap of them.
void BecomeDpiAware() {
  HMODULE user32 = GetModuleHandleW(L"user32.dll");
  if (!user32) return;
  using ContextFn = BOOL(WINAPI*)(HANDLE);
  auto context =
      reinterpret_cast<ContextFn>(reinterpret_cast<void*>(GetProcAddress(user32, "SetProcessDpiAwarenessContext")));
  // DPI_AWARENESS_CONTEXT_SYSTEM_AWARE: the dialog templates follow the system DPI through their fonts.
  if (context && context(reinterpret_cast<HANDLE>(static_cast<INT_PTR>(-2)))) return;
  using AwareFn = BOOL(WINAPI*)();
  auto aware = reinterpret_cast<AwareFn>(reinterpret_cast<void*>(GetProcAddress(user32, "SetProcessDPIAware")));
  if (aware) aware();
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, LPWSTR, int) {
  qv::platform::win32::RestrictDllSearchToSystem32();
  using namespace qv::converter;
  // Split as the suite's programs split their parameters: a quoted section loses its quotes and a
  // backslash is an ordinary character, so the wizard's "-fd=C:\Alt\DataDB\" keeps its folder (the C
  // run time's rules would read \" as a quote and swallow the following switches).
  const std::string line = U(GetCommandLineW());
  size_t pos = 0;
  (void)qv::base::NextParam(line, pos);  // the program itself
  std::vector<std::string> args = qv::base::SplitParams(std::string_view(line).substr(pos));
  // No message box when the caller waits without a user: "nowait" in any form the options accept.
  const bool quiet = NoWaitRequested(args);
  try {
    DisableGhosting();
    BecomeDpiAware();
    INITCOMMONCONTROLSEX icc{sizeof icc, ICC_PROGRESS_CLASS | ICC_STANDARD_CLASSES | ICC_TAB_CLASSES |
                                             ICC_LISTVIEW_CLASSES | ICC_BAR_CLASSES | ICC_WIN95_CLASSES};
    InitCommonControlsEx(&icc);
    qv::runtime::AllowThroughFirewall();

    TNxiConverterEnvironment env;
    env.ProgramFolder = ProgramFolder();
    env.CreateBatchDisplay = [instance](TNxiConverterObjects& objects) -> std::unique_ptr<TNxiDisplayHook> {
      bool noAbort = NxiCommandLine().GetBoolean("noabort");
      bool noWait = objects.TransferManager && objects.TransferManager->NoWait;
      auto display = std::make_unique<TNxiBatchDisplay>(instance, noAbort, noWait);
      TNxiNexusEngine* target = objects.TargetEngine.get();
      if (target)
        display->EventModel().WriteEvent = [target](std::uint8_t kind, const std::string& text, double time) {
          target->WriteEvent(kind, text, time);
        };
      return display;
    };
    env.RunMainWindow = [instance](TNxiConverterObjects& objects) {
      bool shown;
      {
        const qv::platform::win32::ComInit com;  // the folder dialog needs COM
        shown = qv::converter::win::RunMainWindow(instance, objects);
      }
      if (!shown) throw std::runtime_error("Das Hauptfenster konnte nicht angelegt werden.");
    };
    return RunConverter(args, env);
  } catch (const std::exception& e) {
    if (!quiet) MessageBoxW(nullptr, W(e.what()).c_str(), L"Konvido", MB_OK | MB_ICONERROR);
    return 1;
  } catch (...) {
    if (!quiet) MessageBoxW(nullptr, L"Unerwarteter Fehler", L"Konvido", MB_OK | MB_ICONERROR);
    return 1;
  }
}
