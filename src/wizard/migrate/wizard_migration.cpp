// The migration's decisions at the wizard's three places and its window side (questions, wait dialog).

#include "wizard/migrate/wizard_migration.h"

#include "base/text.h"
#include "medium/medium.h"
#include "platform/platform.h"
#include "runtime/process.h"
#include "runtime/rights.h"
#include "wizard/migrate/migrate.h"

namespace qv::wizard {

namespace {

using migrate::Answer;

// Routes the migration's traces, messages, questions and child processes through the shared
// WizardContext; the silent switch decides whether any dialog appears.
class WizardUi : public migrate::MigrationUi {
 public:
  WizardUi(WizardContext& ctx, const LogLineFn& log_line) : ctx_(ctx), log_line_(log_line) {}

  void Trace(const std::string& line) override { ctx_.Trace(line); }
  // Every message reaches the trace as well: a silent run shows none of them, and the trace is then the
  // only account of what the migration did.
  void Message(const std::string& text) override {
    ctx_.Trace("Meldung: " + text);
    ctx_.view().Message(text);
  }

  // Yes gives kYes, No gives kNo, and any other box result, such as Cancel, gives kAbort; the
  // answer is traced either way.
  Answer AskYesNoAbort(const std::string& text) override {
    Answer a = Answer::kYes;
    if (!Silent()) {  // a silent run takes every question as Yes
      constexpr uint32_t kMbYesNoCancel = 0x3;
      int r = platform::Current().ShowMessageBox(text, ctx_.state().Program.AppName,
                                                 kMbYesNoCancel | platform::kMbIconQuestion);
      a = r == platform::kIdYes ? Answer::kYes : r == platform::kIdNo ? Answer::kNo : Answer::kAbort;
    }
    ctx_.Trace("Frage: " + text + " -> " + (a == Answer::kYes ? "Ja" : a == Answer::kNo ? "Nein" : "Abbrechen"));
    return a;
  }

  Result<uint32_t> RunAndWait(const std::string& text, const std::string& program, const std::string& params,
                              const std::string& folder) override {
    ctx_.Trace("RunAndWait: " + program + " " + params + " (" + text + ")");
    uint32_t code = 0;
#ifdef _WIN32
    // A visible run on Windows uses the runtime's wait dialog; a false return is reported as a
    // start failure, and the exit code arrives in `code`.
    if (!Silent()) {
      if (!runtime::RunAndWaitForExitCode(text, program, params, folder, &code))
        return Status(1, program + " konnte nicht gestartet werden!");
      return code;
    }
#endif
    // Without the dialog: the program runs while the window keeps its messages flowing.
    auto proc = platform::Current().StartProcess(runtime::BuildRunCommand(program, params), folder, 1);
    if (!proc.ok()) {
      ctx_.Trace("Fehler: " + program + " konnte nicht gestartet werden! " + proc.status().message());
      return proc.status();
    }
    while (!(*proc)->WaitFor(100, &code)) ctx_.view().Pump();
    return code;
  }

  void GrantEveryoneWrite(const std::string& folder) override { runtime::GrantEveryoneWrite(folder); }
  void LogLine(const std::string& line) override {
    if (log_line_) log_line_(line);
  }
  void Pump() override { ctx_.view().Pump(); }

 private:
  bool Silent() { return ctx_.state().Switch.Silent; }
  WizardContext& ctx_;
  // Held by reference: the caller's function object must outlive this object, as it does for the
  // function-local instances below.
  const LogLineFn& log_line_;
};

migrate::Settings SettingsOf(WizardContext& ctx) {
  const auto& st = ctx.state();
  migrate::Settings s;
  s.source_folder = base::PathWithBackslash(st.SourceFolder);
  s.app_reg_path_key = st.Program.AppRegPathKey;
  std::string exe = st.Program.AppMainExe;
  size_t dot = exe.find_last_of('.');
  // Strips the extension only when the last dot follows every path separator: "App.exe" gives
  // <client>\App.INI, while "bin.v2\App" stays whole.
  if (dot != std::string::npos && exe.find_first_of("\\/", dot) == std::string::npos) exe.erase(dot);
  s.program_ini = base::PathWithBackslash(st.ClientFolder()) + exe + ".INI";
  s.table_password = medium::TablePasswordSetting();
  return s;
}

bool Wanted(WizardContext& ctx) { return ctx.form().Checked("CBCopyOldVersionData"); }

}  // namespace

bool MigrateAfterFileInstallation(WizardContext& ctx, bool workstation, const LogLineFn& log_line) {
  if (!Wanted(ctx)) return true;
  WizardUi ui(ctx, log_line);
  migrate::Migration m(ui, SettingsOf(ctx));
  const std::string program = base::PathWithBackslash(ctx.state().ClientFolder());
  const std::string data = program + ctx.state().Program.NxDataDB + "\\";
  migrate::OldDataList list;
  // Any interrupted earlier run is recovered before the emptiness check below decides whether
  // local data is copied.
  if (m.LocalDataVor11_0_vorhanden(&list)) m.RecoverInterruptedRun(list);
  // When old local data exists and the data folder is empty, it is converted and the step ends; in
  // every other case the server path below follows, except on a workstation.
  if (!list.empty() && m.NxClientDataDBIstLeer(data)) {
    m.FF2ToNx(list, data, true, program);
    return true;
  }
  if (workstation) return true;
  // The same list is reused for the server lookup, and recovery runs for it whether or not a
  // server was found.
  const bool server = m.FF2ServerLokalVorhanden(&list);
  m.RecoverInterruptedRun(list);
  if (server && m.NxClientDataDBIstLeer(data)) return m.CopyOldServerDatabase(list, data, true, program);
  return true;
}

bool MigrateBeforeServerInstallation(WizardContext& ctx, const LogLineFn& log_line,
                                     std::vector<std::pair<std::string, std::string>>* extra_aliases) {
  if (!Wanted(ctx)) return true;
  WizardUi ui(ctx, log_line);
  migrate::Migration m(ui, SettingsOf(ctx));
  const std::string db = base::PathWithBackslash(ctx.state().DBFolder());
  migrate::OldDataList list;
  // The old server is looked up only when the new database folder is empty; otherwise the list
  // stays as constructed and nothing is copied.
  const bool found = m.NxServerDataDBIstLeer(db) && m.FF2ServerLokalVorhanden(&list);
  m.RecoverInterruptedRun(list);
  if (!found) return true;
  bool ok = m.CopyOldServerDatabase(list, db, false, base::PathWithBackslash(ctx.state().ServerFolder()));
  // Aliases the migration reports are appended even when the copy returned false.
  if (extra_aliases)
    for (const auto& a : m.ExtraAliases()) extra_aliases->push_back(a);
  return ok;
}

}  // namespace qv::wizard
