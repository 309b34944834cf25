// Feeds arbitrary bytes as an install.log through the reader and the whole removal procedure (against a
// machine where nothing exists), and checks that the file form round-trips.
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
  DoUninstall(lines, options, sys, ui);
  return 0;
}
