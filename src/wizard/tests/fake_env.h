// In-memory Env and a recording View for the wizard's native tests.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "wizard/model/env.h"
#include "wizard/model/view.h"
#include "wizard/model/wizard_context.h"

namespace qv::wizard::testing {

class FakeEnv : public Env {
 public:
  std::map<std::string, std::string> files;       // path (exact) -> content
  std::map<std::string, std::string> registry;    // "HKLM\key|name" -> value
  std::map<std::string, std::string> system_dat;  // "Section|Key" -> value
  std::vector<std::string> trace;
  std::vector<std::string> window_titles;  // running "TApplication" windows
  std::vector<std::string> shell_opened, ran;
  bool trace_on = false;
  bool admin = true;
  bool shell_open_ok = true;
  long long free_bytes = -1;
  std::string special_folder_error;  // not empty: SpecialFolder throws it
  // Unattended runs: the run log (files[run_log] gets every trace line), environment variables,
  // folders that cannot be made (by prefix), the clock.
  std::string run_log;
  std::map<std::string, std::string> environment;
  std::vector<std::string> unmakeable;
  uint32_t tick = 1000;

  bool FileExists(const std::string& path) override;
  bool ReadFile(const std::string& path, std::string* content) override;
  bool WriteFile(const std::string& path, const std::string& content) override;
  bool DeleteFileForced(const std::string& path) override;
  long long FreeBytes(const std::string&) override { return free_bytes; }
  std::string ReadRegString(RegRoot root, const std::string& key, const std::string& name,
                            const std::string& def) override;
  bool WriteRegString(RegRoot root, const std::string& key, const std::string& name, const std::string& value) override;
  std::string SpecialFolder(int kind) override;
  std::string SystemDatReadString(const std::string& s, const std::string& k, const std::string& def) override;
  void SystemDatWriteString(const std::string& s, const std::string& k, const std::string& v) override;
  void SystemDatEnsureExists() override {}
  void SetIdentity(const std::string&, const std::string&, const std::string&) override {}
  void Trace(const std::string& line) override {
    trace.push_back(line);
    if (!run_log.empty()) files[run_log] += line + "\r\n";
  }
  bool StartRunLog(const std::string& path) override {
    if (path.rfind("Q:", 0) == 0) return false;  // a drive that is not there
    run_log = path;
    files[path] = "";
    return true;
  }
  std::string EnvironmentVariable(const std::string& name) override {
    auto it = environment.find(name);
    return it == environment.end() ? "" : it->second;
  }
  bool CanMakeFolder(const std::string& folder) override {
    for (const std::string& u : unmakeable)
      if (folder.rfind(u, 0) == 0) return false;
    return true;
  }
  uint32_t TickCount() override { return tick; }
  bool TraceOn() override { return trace_on; }
  bool AppWindowExists(const std::string& title) override;
  bool KeyDown(char) override { return false; }
  bool EnsureAdminRights(const std::string&) override { return admin; }
  void AllowThroughFirewall() override {}
  void RunAndWait(const std::string&, const std::string& program, const std::string&, const std::string&) override {
    ran.push_back(program);
  }
  // A search in a test never leaves loopback (port 9: nobody answers).
  std::string DiscoveryTarget() override { return "127.255.255.255:9"; }
  bool ShellOpen(const std::string& file, const std::string&) override {
    shell_opened.push_back(file);
    return shell_open_ok;
  }

  void SetReg(const std::string& key, const std::string& name, const std::string& value) {
    registry["HKLM" + key + "|" + name] = value;
  }
  bool Traced(const std::string& line) const;
};

class FakeView : public View {
 public:
  std::vector<int> pages;
  std::vector<std::string> messages, errors, questions;
  std::deque<bool> answers;  // answers to AskYesNo; Yes when empty
  bool closed = false;
  void ShowPage(int page) override { pages.push_back(page); }
  void Sync(Form& form) override { form.TakeDirty(); }
  bool AskYesNo(const std::string& text) override {
    questions.push_back(text);
    if (answers.empty()) return true;
    bool a = answers.front();
    answers.pop_front();
    return a;
  }
  void Message(const std::string& text) override { messages.push_back(text); }
  void ShowError(const std::string& text) override { errors.push_back(text); }
  void Focus(const std::string& name) override { focused = name; }
  void Pump() override {}
  void Close() override { closed = true; }
  // Answers to InputQuery in turn (OK with that text); Cancel when none is left.
  std::deque<std::string> inputs;
  bool InputQuery(const std::string& caption, const std::string&, std::string* value, bool) override {
    questions.push_back(caption + ": " + *value);
    if (inputs.empty()) return false;
    *value = inputs.front();
    inputs.pop_front();
    return true;
  }
  std::string focused;
};

// Records the working steps and answers as configured.
class FakeWork : public WorkSteps {
 public:
  std::vector<std::string> calls;
  bool copy_ok = true;
  DeinstallResult deinstall = DeinstallResult::kDone;
  bool CopyFiles(WizardContext& ctx) override;
  bool CopyFilesVerein(WizardContext&) override {
    calls.push_back("CopyFilesVerein");
    return copy_ok;
  }
  bool CopyClient(WizardContext&) override {
    calls.push_back("CopyClient");
    return copy_ok;
  }
  DeinstallResult DoDeinstall(WizardContext&) override {
    calls.push_back("DoDeinstall");
    return deinstall;
  }
  void DelFileList(WizardContext&) override { calls.push_back("DelFileList"); }
  bool server_ok = true;  // CopyServer / CopyService
  bool start_ok = true;   // StartInstalledServer
  ServerRemoval removal = ServerRemoval::kRemoved;
  std::function<void()> on_removal;  // runs inside RemoveOutdatedServer (e.g. removes the files)
  bool migrate_ok = true;            // MigrateOldServerData
  bool MigrateOldServerData(WizardContext&) override {
    calls.push_back("MigrateOldServerData");
    return migrate_ok;
  }
  std::function<void(WizardContext&)> on_server;  // runs inside CopyServer / CopyService
  bool CopyServer(WizardContext& ctx) override {
    calls.push_back("CopyServer");
    if (on_server) on_server(ctx);
    return server_ok;
  }
  bool CopyService(WizardContext& ctx) override {
    calls.push_back("CopyService");
    if (on_server) on_server(ctx);
    return server_ok;
  }
  bool fill_update_db = false;  // CopyNetFiles succeeds (otherwise: the base class's "not available")
  bool CopyNetFiles(WizardContext& ctx) override {
    if (!fill_update_db) return WorkSteps::CopyNetFiles(ctx);
    calls.push_back("CopyNetFiles");
    return true;
  }
  bool StartInstalledServer(WizardContext&, bool as_service) override {
    calls.push_back(as_service ? "StartService" : "StartServer");
    return start_ok;
  }
  ServerRemoval RemoveOutdatedServer(WizardContext&) override {
    calls.push_back("RemoveOutdatedServer");
    if (on_removal) on_removal();
    return removal;
  }
  std::deque<VerifyReport> verify;  // answers of Verify, one per call (the last one repeats)
  VerifyReport Verify(WizardContext&, bool mend_rights) override {
    calls.push_back(mend_rights ? "Verify+Rechte" : "Verify");
    VerifyReport r = verify.empty() ? VerifyReport() : verify.front();
    if (verify.size() > 1) verify.pop_front();
    return r;
  }
  std::vector<bool> selected;         // IsKompSelected of each component as seen by CopyFiles
  std::function<void()> during_copy;  // runs inside CopyFiles, as window messages would while it pumps
  std::string phase;                  // "kopiere" / "überprüfe"
};

// Scrambles a plain script the way the media builder stores it.
std::string ScrambleScript(const std::string& plain);

}  // namespace qv::wizard::testing
