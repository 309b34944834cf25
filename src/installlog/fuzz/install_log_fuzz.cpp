// Feeds arbitrary bytes as an install.log through the reader and the whole removal procedure (against a
// machine where nothing exists), and checks that the file form round-trips, that a removal with a scope
// never acts outside it, that path normalisation is stable and that the integrity value verifies the
// bytes it was made of.
#include <cstddef>
#include <cstdint>
#include <string>

#include "installlog/install_log.h"
#include "installlog/uninstall.h"

namespace {

using namespace qv::installlog;

class NullSystem : public UninstallSystem {
 public:
  bool FileExists(const std::string&) override { return false; }
  bool DeleteFileForced(const std::string&) override { return false; }
  void DeleteFolder(const std::string&) override {}
  bool RemoveEmptyFolder(const std::string&) override { return false; }
  bool ReleaseSharedFileRef(const std::string&) override { return true; }
  void DeleteRegistryValue(RegRoot, const std::string&, const std::string&) override {}
  void DeleteRegistryKeyIfEmpty(RegRoot, const std::string&) override {}
  bool StartProgram(const std::string&, const std::string&, const std::string&) override { return true; }
  void Sleep(int) override {}
  bool ServerWindowExists() override { return false; }
  int ServerConnectionCount() override { return 0; }
  void RequestServerShutdown() override {}
  void WaitResponsive(int) override {}
  bool RemoveFirewallRule(const std::string&) override { return true; }
};

// Traps on any act outside C:\Prog\ (files, folders with content, programs, registry values outside the
// product's keys). Removing empty folders may climb to the root; the unregistration tool is a system one.
class ScopeCheckingSystem : public NullSystem {
 public:
  static void Inside(const std::string& path) {
    const std::string n = NormalizePath(path, true);
    if (n.empty() || !IsPathInside(n, "C:\\Prog\\")) __builtin_trap();
  }
  bool DeleteFileForced(const std::string& p) override {
    Inside(p);
    return false;
  }
  void DeleteFolder(const std::string& f) override { Inside(f); }
  bool StartProgram(const std::string& program, const std::string& params, const std::string&) override {
    if (program == "regsvr32.exe") {
      std::string target = params.substr(params.find("/s ") + 3);
      if (!target.empty() && target.front() == '"') target = target.substr(1, target.size() - 2);
      Inside(target);
    } else {
      Inside(program);
    }
    return true;
  }
  void DeleteRegistryValue(RegRoot, const std::string& key, const std::string&) override {
    if (key.find("Morvane") == std::string::npos && key.find("Uninstall") == std::string::npos) __builtin_trap();
  }
};

class NullUi : public UninstallUi {
 public:
  bool AskAbortForFolder(const std::string&) override { return false; }
  bool ConfirmServerTermination(const std::string&) override { return true; }
  void ShowMessage(const std::string&) override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> lines = ParseLogFile(bytes);
  // Lines never contain line ends; serializing and parsing again gives the same lines.
  if (ParseLogFile(SerializeLogFile(lines)) != lines) __builtin_trap();
  NullSystem sys;
  NullUi ui;
  UninstallOptions options;
  options.expected_folder = "C:\\Prog\\";
  options.remove_service = true;
  std::vector<std::string> copy = lines;
  DoUninstall(copy, options, sys, ui);

  ScopeCheckingSystem confined;
  options.scope.folders = {"C:\\Prog\\"};
  options.scope.keys = ProductRegistryKeys();
  copy = lines;
  DoUninstall(copy, options, confined, ui);

  for (const std::string& line : lines) {
    const std::string n = NormalizePath(line, true);
    if (!n.empty() && NormalizePath(n, true) != n) __builtin_trap();
  }
  if (CheckLogIntegrity(bytes, LogIntegrityValue(bytes)) != LogTrust::kVerified) __builtin_trap();
  return 0;
}
