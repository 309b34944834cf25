// The Win32 implementation of the wizard's Env.
#pragma once

#include <string>

#include "wizard/model/env.h"

namespace qv::wizard::ui {

// Each override forwards to the platform or the runtime, adding only path walking, identity fields
// and the silent variant of RunAndWait.
class WinEnv : public Env {
 public:
  // Reads the trace switches (HKLM "\Software\Morvane" "LogFile", "Installer.LOG" beside the program).
  void ConfigureTrace();
  // With silent on, RunAndWait shows no wait dialog. It launches the program itself and pumps
  // messages until the program ends, tracing start failures and nonzero exit codes.
  void set_silent(bool silent) { silent_ = silent; }

  bool FileExists(const std::string& path) override;
  bool ReadFile(const std::string& path, std::string* content) override;
  bool WriteFile(const std::string& path, const std::string& content) override;
  bool DeleteFileForced(const std::string& path) override;
  // Walks up from folder to the first existing folder whose free space can be read. Returns -1
  // when none is found.
  long long FreeBytes(const std::string& folder) override;
  std::string ReadRegString(RegRoot root, const std::string& key, const std::string& name,
                            const std::string& def) override;
  bool WriteRegString(RegRoot root, const std::string& key, const std::string& name, const std::string& value) override;
  std::string SpecialFolder(int kind) override;
  std::string SystemDatReadString(const std::string& section, const std::string& key, const std::string& def) override;
  void SystemDatWriteString(const std::string& section, const std::string& key, const std::string& value) override;
  void SystemDatEnsureExists() override;
  void SetIdentity(const std::string& app_name, const std::string& company, const std::string& product_id) override;
  void Trace(const std::string& line) override;
  // Reflects only what ConfigureTrace read, so it is false until that has run.
  bool TraceOn() override { return trace_to_file_; }
  bool AppWindowExists(const std::string& title) override;
  bool KeyDown(char key) override;
  bool EnsureAdminRights(const std::string& message) override;
  void AllowThroughFirewall() override;
  void RunAndWait(const std::string& info, const std::string& program, const std::string& params,
                  const std::string& folder) override;
  bool ShellOpen(const std::string& file, const std::string& folder) override;
  std::string WorkstationStarterExe(const std::string& program_dir) override;
  // Empty unless QV_DISCOVERY is set, shorter than 64 characters and starts with "127.".
  std::string DiscoveryTarget() override;
  bool StartRunLog(const std::string& path) override;
  std::string EnvironmentVariable(const std::string& name) override;
  // True when the nearest existing ancestor is a folder. False when it is a file or when no
  // ancestor exists.
  bool CanMakeFolder(const std::string& folder) override;
  uint32_t TickCount() override;

  // Built as SpecialFolder(3) + company_ + "\" + product_folder_ + "\System.dat", so its value
  // depends on SetIdentity having run.
  std::string SystemDatPath();
  // Static, so main can read the program path before any WinEnv is configured.
  static std::string ExePath();

 private:
  bool trace_to_file_ = false;
  bool silent_ = false;
  // Defaults that SetIdentity replaces. SystemDatPath uses whichever values are current.
  std::string company_ = "Morvane";
  std::string product_folder_ = "QuarvelNX";
};

}  // namespace qv::wizard::ui
