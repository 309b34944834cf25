#include "wizard/ui/win_env.h"

#include <memory>

#include "platform/platform.h"
#include "runtime/identity.h"
#include "runtime/process.h"
#include "runtime/rights.h"
#include "runtime/trace.h"
#include "runtime/util.h"
#include "wizard/model/startup.h"

// The wizard's Env over the platform and the runtime: no operating-system calls of its own.
namespace qv::wizard::ui {

namespace {

platform::Platform& Os() { return platform::Current(); }

// Virtual-key codes of the keys the wizard asks for.
constexpr int kVkShift = 0x10;
constexpr int kVkControl = 0x11;

}  // namespace

std::string WinEnv::ExePath() { return Os().ModulePath(); }

void WinEnv::ConfigureTrace() {
  runtime::ConfigureWizardTrace();
  trace_to_file_ = runtime::Trace().TraceToFile;
}

void WinEnv::Trace(const std::string& message) { runtime::WriteTrace(message); }

bool WinEnv::FileExists(const std::string& path) { return Os().FileExists(path); }

bool WinEnv::ReadFile(const std::string& path, std::string* content) {
  auto data = Os().ReadWholeFile(path);
  if (!data.ok()) return false;
  *content = std::move(*data);
  return true;
}

bool WinEnv::WriteFile(const std::string& path, const std::string& content) {
  return Os().WriteWholeFile(path, content).ok();
}

bool WinEnv::DeleteFileForced(const std::string& path) { return runtime::DeleteFileForced(path); }

long long WinEnv::FreeBytes(const std::string& folder) {
  // The first existing folder of the path, going up.
  std::string f = folder;
  while (!f.empty()) {
    if (Os().DirectoryExists(f)) {
      auto free_bytes = Os().FreeDiskSpace(f);
      if (free_bytes.ok()) return static_cast<long long>(*free_bytes);
    }
    if (f.back() == '\\') f.pop_back();
    size_t slash = f.find_last_of('\\');
    if (slash == std::string::npos) break;
    f = f.substr(0, slash + 1);
  }
  return -1;
}

std::string WinEnv::ReadRegString(RegRoot root, const std::string& key, const std::string& name,
                                  const std::string& def) {
  auto v = Os().RegReadString(root, key, name);
  return v.ok() ? *v : def;
}

bool WinEnv::WriteRegString(RegRoot root, const std::string& key, const std::string& name, const std::string& value) {
  return Os().RegWriteString(root, key, name, value).ok();
}

std::string WinEnv::SpecialFolder(int kind) { return runtime::SpecialFolder(kind, false); }

std::string WinEnv::SystemDatPath() { return SpecialFolder(3) + company_ + "\\" + product_folder_ + "\\System.dat"; }

std::string WinEnv::SystemDatReadString(const std::string& section, const std::string& key, const std::string& def) {
  return runtime::SystemDatReadString(section, key, def);
}

void WinEnv::SystemDatWriteString(const std::string& section, const std::string& key, const std::string& value) {
  runtime::SystemDatWriteString(section, key, value);
}

void WinEnv::SystemDatEnsureExists() {
  runtime::MigrateSystemDat();  // creates the file from the older registry settings when it is missing
  std::string path = SystemDatPath();
  if (FileExists(path)) return;
  (void)Os().MakeFolders(path.substr(0, path.find_last_of('\\')));
  WriteFile(path, "");
}

void WinEnv::SetIdentity(const std::string& app_name, const std::string& company, const std::string& product_id) {
  company_ = company;
  product_folder_ = product_id;
  runtime::Identity().ProductName = app_name;
  runtime::Identity().CompanyFolder = company;
  runtime::Identity().ProductFolder = product_id;
}

bool WinEnv::AppWindowExists(const std::string& title) { return Os().FindTopWindow("TApplication", title) != 0; }

bool WinEnv::KeyDown(char key) { return Os().IsKeyDown(key == 'C' ? kVkControl : key == 'S' ? kVkShift : key); }

bool WinEnv::EnsureAdminRights(const std::string& message) { return runtime::EnsureAdminRights(message); }

void WinEnv::AllowThroughFirewall() { runtime::AllowThroughFirewall(); }

void WinEnv::RunAndWait(const std::string& info, const std::string& program, const std::string& params,
                        const std::string& folder) {
  if (!silent_) {  // the wait dialog "Warte..." reports a failed start or exit code itself
    Trace("RunAndWait: " + program);
    runtime::RunAndWait(info, program, params, false);
    return;
  }
  // Silent: no dialog; the program runs through the runtime's launcher while the wizard keeps its
  // messages flowing (the launcher reports the end on this thread's messages).
  Trace("RunAndWait: " + program + (info.empty() ? "" : " (" + info + ")"));
  struct Outcome {
    bool done = false, started = true;
    uint32_t code = 0;
  };
  auto outcome = std::make_shared<Outcome>();
  runtime::TProcess process;
  process.Command = runtime::BuildRunCommand(program, params);
  process.Directory = folder;
  process.ShowWindow = runtime::swShowNormal;
  process.Wait = true;
  process.OnFinished = [outcome](runtime::TProcess*, uint32_t code) {
    outcome->code = code;
    outcome->done = true;
  };
  process.OnError = [outcome](runtime::TProcess*, uint32_t code) {
    outcome->code = code;
    outcome->started = false;
    outcome->done = true;
  };
  process.Execute();
  while (!outcome->done) Os().WaitPumping(50);
  if (!outcome->started) {
    Trace("Fehler: " + program + " konnte nicht gestartet werden!");
  } else if (outcome->code != 0) {
    Trace("Fehler: " + program + " wurde mit dem Code " + std::to_string(static_cast<unsigned long>(outcome->code)) +
          " beendet.");
  }
}

bool WinEnv::ShellOpen(const std::string& file, const std::string& folder) {
  // The installed product starts as the signed-in user, never with the wizard's administrator rights.
  return runtime::StartAsSignedInUser(file, folder);
}

std::string WinEnv::WorkstationStarterExe(const std::string& program_dir) {
  runtime::LoadCompanyData(program_dir + "COMPANY.DAT");
  return runtime::Identity().WorkstationStarterExe;
}

// The server search broadcasts to 255.255.255.255 on port 16000. Tests point it at the loopback
// broadcast address and their servers' discovery port with the environment variable QV_DISCOVERY
// ("127.255.255.255:port"); only loopback addresses are taken from there.
std::string WinEnv::DiscoveryTarget() {
  auto target = Os().EnvironmentVariable("QV_DISCOVERY");
  if (!target.ok() || target->size() >= 64) return "";
  return target->rfind("127.", 0) == 0 ? *target : "";
}

bool WinEnv::StartRunLog(const std::string& path) { return runtime::StartRunLog(path); }

std::string WinEnv::EnvironmentVariable(const std::string& name) {
  auto value = Os().EnvironmentVariable(name);
  return value.ok() ? *value : "";
}

// The nearest existing ancestor must be a folder (not a file); a drive that is not there has none.
bool WinEnv::CanMakeFolder(const std::string& folder) {
  std::string f = folder;
  while (!f.empty()) {
    while (!f.empty() && f.back() == '\\') f.pop_back();
    if (f.empty()) return false;
    if (Os().DirectoryExists(f + "\\")) return true;
    if (Os().FileExists(f)) return false;
    size_t slash = f.find_last_of('\\');
    if (slash == std::string::npos) return false;
    f = f.substr(0, slash + 1);
  }
  return false;
}

uint32_t WinEnv::TickCount() { return Os().TickCount(); }

}  // namespace qv::wizard::ui
