// Native command-line build of the table converter: the same options as KONVIDO.EXE, events on standard
// output. The event table "ImporterEvents" is kept beside the program, or in the folder named by the
// environment variable KONVIDO_EVENT_DIR.
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <system_error>

#include "converter/console_display.h"
#include "converter/converter_app.h"

namespace {
std::atomic<bool> g_cancel{false};
void OnSignal(int) { g_cancel = true; }
}  // namespace

int main(int argc, char** argv) {
  using namespace qv::converter;
  std::signal(SIGINT, OnSignal);
  std::signal(SIGTERM, OnSignal);
  std::vector<std::string> args(argv + 1, argv + argc);
  TNxiConverterEnvironment env;
  if (const char* dir = std::getenv("KONVIDO_EVENT_DIR"); dir && *dir) {
    env.ProgramFolder = dir;
  } else {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    env.ProgramFolder = ec ? std::string(".") : exe.parent_path().string();
  }
  env.CreateBatchDisplay = [](TNxiConverterObjects& objects) -> std::unique_ptr<TNxiDisplayHook> {
    auto display = std::make_unique<TNxiConsoleDisplay>(std::cout, &g_cancel);
    TNxiNexusEngine* target = objects.TargetEngine.get();
    if (target)
      display->Model.WriteEvent = [target](std::uint8_t kind, const std::string& text, double time) {
        target->WriteEvent(kind, text, time);
      };
    return display;
  };
  env.RunMainWindow = [](TNxiConverterObjects&) {
    std::cerr << "konvido-cli: ohne -auto gibt es nichts zu tun (Beispiel: konvido-cli -fd=<Quelle> "
                 "-nd=<Ziel> -auto -nowait -noserver)\n";
  };
  try {
    return RunConverter(args, env);
  } catch (const std::exception& e) {
    std::cerr << "konvido-cli: " << e.what() << "\n";
    return 1;
  }
}
