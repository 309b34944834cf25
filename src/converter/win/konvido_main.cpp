// KONVIDO.EXE: moves FlashFiler tables into the table store. The setup wizard runs it in automatic mode:
//   KONVIDO.EXE "-fd=<FlashFiler folder>" "-nd=<target folder>" -auto -nowait -noserver -noabort
#include <windows.h>

#include <commctrl.h>
#include <shellapi.h>

#include <string>
#include <vector>

#include "base/encoding.h"
#include "converter/converter_app.h"
#include "converter/win/batch_display.h"
#include "runtime/util.h"

namespace {

std::string U(const wchar_t* text) {
  std::u16string s;
  for (; *text; ++text) s += static_cast<char16_t>(*text);
  return qv::base::Utf16ToUtf8(s);
}

std::wstring W(const std::string& utf8) {
  std::u16string s = qv::base::Utf8ToUtf16(utf8);
  return std::wstring(s.begin(), s.end());
}

std::string ProgramFolder() {
  wchar_t path[MAX_PATH * 2] = {};
  DWORD n = GetModuleFileNameW(nullptr, path, static_cast<DWORD>(sizeof path / sizeof path[0]));
  std::wstring p(path, n);
  size_t slash = p.find_last_of(L"\\/");
  return U(p.substr(0, slash == std::wstring::npos ? 0 : slash).c_str());
}

// Keeps Windows from replacing a busy window by a ghost window (only where the function exists).
void DisableGhosting() {
  HMODULE user32 = GetModuleHandleW(L"user32.dll");
  if (!user32) return;
  using Fn = void(WINAPI*)();
  auto fn = reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(user32, "DisableProcessWindowsGhosting")));
  if (fn) fn();
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, LPWSTR, int) {
  using namespace qv::converter;
  std::vector<std::string> args;
  int argc = 0;
  if (LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc)) {
    for (int i = 1; i < argc; ++i) args.push_back(U(argv[i]));
    LocalFree(argv);
  }
  bool quiet = false;  // no message box when the caller waits without a user (-nowait)
  for (const auto& a : args)
    if (SameText(Trim(a), "-nowait") || SameText(Trim(a), "/nowait")) quiet = true;
  try {
    DisableGhosting();
    INITCOMMONCONTROLSEX icc{sizeof icc, ICC_PROGRESS_CLASS | ICC_STANDARD_CLASSES};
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
    env.RunMainWindow = [](TNxiConverterObjects&) {
      MessageBoxW(nullptr,
                  L"Konvido - Migration von FlashFiler nach Nexus-DB\r\n\r\nDiese Ausgabe arbeitet nur im "
                  L"automatischen Modus:\r\nKONVIDO.EXE \"-fd=<FlashFiler-Ordner>\" \"-nd=<Zielordner>\" -auto",
                  L"Konvido", MB_OK | MB_ICONINFORMATION);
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
