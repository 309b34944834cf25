// Operating-system services the wizard's logic needs. The Windows program implements them over Win32 and
// the shared runtime; tests use FakeEnv (fake_env.h). Paths are UTF-8; folders end with a backslash
// where the comments say so. Registry keys are written with a leading backslash.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace qv::wizard {

// The registry roots of the one OS interface (platform/platform.h).
using RegRoot = platform::RegRoot;

class Env {
 public:
  virtual ~Env() = default;

  // Files
  virtual bool FileExists(const std::string& path) = 0;
  // Whole file content; false when it cannot be read.
  virtual bool ReadFile(const std::string& path, std::string* content) = 0;
  virtual bool WriteFile(const std::string& path, const std::string& content) = 0;
  virtual bool DeleteFileForced(const std::string& path) = 0;
  // Free bytes on the drive of folder (or of its nearest existing parent); -1 when unknown.
  virtual long long FreeBytes(const std::string& folder) = 0;

  // Registry (string values; a missing key or value yields def)
  virtual std::string ReadRegString(RegRoot root, const std::string& key, const std::string& name,
                                    const std::string& def) = 0;
  virtual bool WriteRegString(RegRoot root, const std::string& key, const std::string& name,
                              const std::string& value) = 0;

  // Special folder of the current user, kinds 0..10, with trailing backslash (may throw the runtime's
  // German message when it cannot be determined).
  virtual std::string SpecialFolder(int kind) = 0;

  // Product settings file System.dat (follows the identity set by SetIdentity).
  virtual std::string SystemDatReadString(const std::string& section, const std::string& key,
                                          const std::string& def) = 0;
  virtual void SystemDatWriteString(const std::string& section, const std::string& key, const std::string& value) = 0;
  virtual void SystemDatEnsureExists() = 0;
  // Publishes AppName, Company and ProductID to the shared identity.
  virtual void SetIdentity(const std::string& app_name, const std::string& company, const std::string& product_id) = 0;

  // Trace log (never throws; writes only when tracing is on).
  virtual void Trace(const std::string& line) = 0;
  virtual bool TraceOn() = 0;  // trace output to a file is on

  // Windows and processes
  virtual bool AppWindowExists(const std::string& title) = 0;  // class "TApplication"
  virtual bool KeyDown(char key) = 0;                          // 'C' Ctrl, 'S' Shift
  // Asks for administrator rights with the given explanation; false when refused.
  virtual bool EnsureAdminRights(const std::string& message) = 0;
  virtual void AllowThroughFirewall() = 0;
  // Runs a program behind the wait dialog; the dialog reports failures itself.
  virtual void RunAndWait(const std::string& info, const std::string& program, const std::string& params,
                          const std::string& folder) = 0;
  // Opens a file with the shell's "open" verb in folder; false when it cannot be started.
  virtual bool ShellOpen(const std::string& file, const std::string& folder) = 0;

  // Database server search
  // The workstation starter's file name of the product identity after loading program_dir +
  // "COMPANY.DAT" (called only when that file exists); empty: the default "Netlauf.exe".
  virtual std::string WorkstationStarterExe(const std::string& /*program_dir*/) { return ""; }
  // Unattended runs
  // Starts the run log ("/Log="): the file is emptied and every later trace line is appended to it at
  // once, also when the trace switches are off. False when it cannot be created.
  virtual bool StartRunLog(const std::string& /*path*/) { return false; }
  // Value of an environment variable; empty when it is not set.
  virtual std::string EnvironmentVariable(const std::string& /*name*/) { return ""; }
  // Whether `folder` exists or can be made: its nearest existing ancestor is a folder on a present drive.
  virtual bool CanMakeFolder(const std::string& /*folder*/) { return true; }
  // Milliseconds since some fixed moment (the run's duration is a difference of two).
  virtual uint32_t TickCount() { return 0; }

  // Where the server search broadcasts, "ip:port"; empty: the product's 255.255.255.255:16000.
  virtual std::string DiscoveryTarget() { return ""; }
};

}  // namespace qv::wizard
