// The wizard's working steps on top of the installation work: CopyFiles [23], CopyFilesVerein [19],
// CopyClient [27], DoDeinstall [36], DelFileList, ClearOldRegistry and the start-up recovery.

#include "wizard/work/work_steps.h"

#include <exception>
#include <stdexcept>

#include "installlog/install_log.h"
#include "installlog/uninstall.h"
#include "medium/medium.h"
#include "runtime/rights.h"
#include "setupwork/removal.h"
#include "setupwork/setupwork.h"
#include "setupwork/util.h"
#include "wizard/model/wizard_context.h"

namespace qv::wizard {

using namespace qv::setupwork;

namespace {

constexpr int kItemChars = 70;  // LabelItem width in characters (the window shortens by pixels again)

std::string TablePassword() { return medium::TablePasswordSetting(); }

std::string SystemDatPath(WizardContext& ctx) {
  const auto& p = ctx.state().Program;
  return base::PathWithBackslash(ctx.env().SpecialFolder(3)) + p.Company + "\\" + p.ProductID + "\\System.dat";
}

class Steps : public WorkSteps {
 public:
  explicit Steps(Host& host) : host_(host), journal_(host_) {}

  void OnStart(WizardContext& ctx) override {
    int n = RecoverAllInterruptedRuns(host_);
    for (const std::string& folder : {ctx.state().ClientFolder(), ctx.state().ServerFolder()})
      if (!folder.empty() && RecoverInterruptedRun(host_, base::PathWithBackslash(folder))) ++n;
    if (n > 0) ctx.Trace("Unterbrochene Installation zurückgenommen: " + std::to_string(n));
    // The association number: the "Verein=" parameter, else the number recorded by an earlier run.
    if (ctx.state().VereinNr == 0) {
      std::string v = ctx.env().SystemDatReadString("Verein", "VereinNr", "0");
      try {
        ctx.state().VereinNr = std::stoi(base::Trim(v));
      } catch (const std::exception&) {
        ctx.state().VereinNr = 0;
      }
    }
  }

  bool CopyFiles(WizardContext& ctx) override {
    ctx.Trace("-CopyFiles [23]");
    auto& st = ctx.state();
    const auto& p = st.Program;
    std::string c = base::PathWithBackslash(st.ClientFolder());
    return RunBlock(ctx, installlog::BlockKind::kProduct, p.AppNameQV, p.ProductIDQV, c, [&](WorkContext& w) {
      std::string phase = ctx.ErstinstallationV11x() ? "kopiere" : "überprüfe";
      RunCopyLocalFiles(ctx, w, c);
      std::string common = base::PathWithBackslash(ctx.env().SpecialFolder(3));
      std::string system = base::PathWithBackslash(ctx.env().SpecialFolder(0));
      if (!CopyFilesToFolder(w, st.Sizes.Main, "install", c, c, "", phase + " Programmdateien...")) return false;
      if (!CopyFilesToFolder(w, st.Sizes.W98, "instw98", c, c, "", phase + " Programmdateien...")) return false;
      if (!CopyFilesToFolder(w, st.Sizes.Com, "instcom", c, common, "", phase + " Programmdateien...")) return false;
      if (!CopyFilesToFolder(w, st.Sizes.Win, "instwin", c, system, "", phase + " Systemdateien...")) return false;
      for (size_t i = 0; i < st.Komps.size(); ++i) {
        const auto& k = st.Komps[i];
        std::string file = st.Script.ReadString(k.Section, "KompFile", "");
        if (file.empty()) continue;
        // The component's rows are relative to its BaseDir: deleting a deselected component looks there
        // too (below the client folder alone its files would never be found).
        std::string base = ctx.ResolveFolder(st.Script.ReadString(k.Section, "BaseDir", ""), c);
        if (st.IsKompSelected(i)) {
          int64_t size = st.Script.ReadInteger(k.Section, "FilesSize", 0);
          if (!CopyFilesToFolder(w, size, file, c, base, "", phase + " Komponente " + k.Name + "...")) return false;
        } else {
          DeleteFilesFromFolder(w, file, "", c, base);
        }
      }
      CreatedFilesAndRegistry(ctx, w, c, false);
      SettingsWrite(ctx, "Komponents", "SetupTyp", std::to_string(st.SetupTypToRecord()));
      Status s = MakeUninstallEntries(w, Script(ctx),
                                      {"Uninstall", c, st.VersionText, p.ProductID, st.SourceText, st.SourceFolder});
      if (!s.ok()) throw std::runtime_error(s.message());
      for (size_t i = 0; i < st.Komps.size(); ++i) {
        const auto& k = st.Komps[i];
        if (st.Script.ReadString(k.Section, "LinkName", "").empty()) continue;
        if (st.IsKompSelected(i))
          Check(GenerateShellLinks(w, Script(ctx), k.Section, c, false, -1));
        else
          DeleteShellLinks(w, Script(ctx), k.Section, -1);
      }
      Check(GenerateShellLinks(w, Script(ctx), "Links", c, false, 0));
      DeleteShellLinks(w, Script(ctx), "LinksToDelete", 0);
      RegisterServers(w, Script(ctx), "RegServer", c, 0);
      VersionSettings(ctx);
      return true;
    });
  }

  bool CopyFilesVerein(WizardContext& ctx) override {
    ctx.Trace("-CopyFilesVerein [19]");
    auto& st = ctx.state();
    const auto& p = st.Program;
    std::string c = base::PathWithBackslash(st.ClientFolder());
    return RunBlock(ctx, installlog::BlockKind::kProduct, p.AppNameQV, p.ProductIDQV, c, [&](WorkContext& w) {
      std::string text = (ctx.ErstinstallationV11x() ? "kopiere" : "überprüfe") + std::string(" Vereinsdateien...");
      if (!CopyFilesToFolder(w, st.Sizes.Verein01, "instvv", c, c, "Verein" + std::to_string(st.VereinNr), text))
        return false;
      if (!CopyFilesToFolder(w, st.Sizes.Verein01, "instvv", c, c, "VereinAlle", text)) return false;
      SettingsWrite(ctx, "Verein", "VereinNr", std::to_string(st.VereinNr));
      return true;
    });
  }

  bool CopyClient(WizardContext& ctx) override {
    ctx.Trace("-CopyClient [27]");
    auto& st = ctx.state();
    const auto& p = st.Program;
    std::string c = base::PathWithBackslash(st.ClientFolder());
    return RunBlock(
        ctx, installlog::BlockKind::kWorkstation, p.AppNameNet, p.ProductIDNet, c,
        [&](WorkContext& w) {
          std::string phase = ctx.ErstinstallationV11x() ? "kopiere" : "überprüfe";
          if (!CopyFilesToFolder(w, st.Sizes.Cli, "instcli", c, c, "", phase + " Programmstarter...")) return false;
          CreatedFilesAndRegistry(ctx, w, c, true);
          SettingsWrite(ctx, "Komponents", "ProductVersion", st.VersionText);
          Status s = MakeUninstallEntries(
              w, Script(ctx), {"Uninstall", c, st.VersionText, p.ProductID, st.SourceText, st.SourceFolder});
          if (!s.ok()) throw std::runtime_error(s.message());
          VersionSettings(ctx);
          SettingsWrite(ctx, "Version", "AktUpdatePackVersion", "0");
          Check(GenerateShellLinks(w, Script(ctx), "LinksNetlauf", c, true, 0));
          if (st.form.Checked("RBEinAuslagern"))
            Check(GenerateShellLinks(w, Script(ctx), "LinksNetlaufEinAus", c, true, 0));
          DeleteShellLinks(w, Script(ctx), "LinksToDelete", 0);
          return true;
        },
        [&] {
          st.form.SetVisible("CBStartAppMainExe", false);
          st.form.SetChecked("CBStartAppMainExe", false);
          st.form.SetVisible("Label122", true);
          ctx.view().Sync(st.form);
        });
  }

  DeinstallResult DoDeinstall(WizardContext& ctx) override {
    ctx.Trace("-DoDeinstall [36]");
    auto& st = ctx.state();
    auto& f = st.form;
    std::string c = base::PathWithBackslash(st.ClientFolder());
    std::vector<std::string> lines = ReadLog(c + installlog::kLogFileName);
    if (f.Checked("RBDeinstDBServerYes")) {
      std::string srv = base::PathWithBackslash(st.ServerFolder());
      if (!srv.empty() && host_.FileExists(srv + installlog::kLogFileName)) {
        std::string exe = srv + st.Program.AppMainExeDBSrv;
        std::string is_service =
            ctx.env().ReadRegString(RegRoot::kLocalMachine, st.Program.AppRegPathKeyDBSrv, "IsService", "");
        if (host_.FileExists(exe) && base::EqualsIgnoreCase(is_service, "Ja")) {
          if (!host_.StartProgram(exe, "/UNINSTALL /SILENT", srv).ok()) {
            ctx.view().Message("DB-Service konnte nicht beendet werden!");
            return DeinstallResult::kFailed;
          }
          host_.SleepMs(5000);
        }
        for (auto& l : ReadLog(srv + installlog::kLogFileName)) lines.push_back(l);
        host_.DeleteFileForced(srv + installlog::kLogFileName);
        host_.DeleteFileForced(srv + "Uninstall.exe");
      }
    }
    installlog::UninstallOptions options;
    HostUninstallSystem system(host_);
    FormRemovalUi ui(ctx);
    if (installlog::DoUninstall(lines, options, system, ui) != installlog::UninstallOutcome::kCompleted)
      return DeinstallResult::kFailed;
    host_.DeleteFileForced(c + installlog::kLogFileName);
    host_.DeleteFileForced(c + "Uninstall.exe");
    host_.RemoveDir(c);
    std::vector<std::string> leftovers;
    for (auto& l : lines)
      if (!l.empty()) leftovers.push_back(l);
    bool clean = leftovers.empty();
    f.SetVisible("LabelDeinstFail", !clean);
    f.SetVisible("LabelDeinstOK", clean);
    f.SetVisible("LabelDeinstErr", !clean);
    f.SetVisible("MemoFiles", !clean);
    f["MemoFiles"].lines = leftovers;
    f.SetText("MemoFiles", JoinCrLf(leftovers));
    ctx.view().Sync(f);
    return clean ? DeinstallResult::kDone : DeinstallResult::kLeftovers;
  }

  void DelFileList(WizardContext& ctx) override {
    WorkContext w = Context(ctx, nullptr);
    setupwork::DelFileList(w, base::PathWithBackslash(ctx.state().ClientFolder()), [&] {
      ctx.env().SystemDatWriteString("Version", "AktBuildProductVersion", "0");
      ctx.env().SystemDatWriteString("Version", "AktUpdatePackVersion", "0");
    });
  }

  // The handler (ButtonClearRegClick) has asked already and checked the step.
  bool ClearOldRegistry(WizardContext& ctx) override {
    std::vector<std::string> lines = {"RegDB RootKey: HKEY_LOCAL_MACHINE",
                                      "RegDB Key: \\Software\\Morvane\\nxDB-Server",
                                      "RegDB Key: \\Software\\Morvane\\DB-Server",
                                      "RegDB Name: InstallPath",
                                      "RegDB Name: IsService",
                                      "RegDB Key: \\Software\\Morvane\\DB-Service",
                                      "RegDB Name: InstallPath"};
    HostUninstallSystem system(host_);
    FormRemovalUi ui(ctx);
    installlog::DoUninstall(lines, {}, system, ui);
    return true;
  }

  // The removal page: six lines (bold while running, tick when done), ProgressBarU, questions.
  class FormRemovalUi : public installlog::UninstallUi {
   public:
    explicit FormRemovalUi(WizardContext& ctx) : ctx_(ctx) {}
    void Trace(const std::string& line) override { ctx_.Trace(line); }
    void StageStarted(installlog::UninstallStage s) override {
      ctx_.form()[kLines[static_cast<int>(s)][0]].bold = true;
      ctx_.form().SetText(kLines[static_cast<int>(s)][0], ctx_.form().Text(kLines[static_cast<int>(s)][0]));
      Sync();
    }
    void StageFinished(installlog::UninstallStage s) override {
      ctx_.form().SetVisible(kLines[static_cast<int>(s)][1], true);
      Sync();
    }
    void ProgressRange(int maximum) override {
      ctx_.form()["ProgressBarU"].max = maximum;
      ctx_.form().SetText("ProgressBarU", "");
      Sync();
    }
    void ProgressPosition(int position) override {
      ctx_.form()["ProgressBarU"].pos = position;
      ctx_.form().SetText("ProgressBarU", "");
      Sync();
    }
    bool AskAbortForFolder(const std::string& text) override { return ctx_.view().AskYesNo(text); }
    bool ConfirmServerTermination(const std::string& text) override { return ctx_.view().AskYesNo(text); }
    void ShowMessage(const std::string& text) override { ctx_.view().Message(text); }

   private:
    void Sync() {
      ctx_.view().Sync(ctx_.form());
      ctx_.view().Pump();
    }
    static constexpr const char* kLines[6][2] = {{"LabelB1", "LabelH1"},         {"LabelB2", "LabelH2"},
                                                 {"LabelB3", "LabelH3"},         {"LabelBReg", "LabelHReg"},
                                                 {"LabelBFiles", "LabelHFiles"}, {"LabelBFolders", "LabelHFolders"}};
    WizardContext& ctx_;
  };

  Host& host() { return host_; }

 private:
  static void Check(const Status& s) {
    if (!s.ok()) throw std::runtime_error(s.message());
  }
  static std::string JoinCrLf(const std::vector<std::string>& v) {
    std::string out;
    for (size_t i = 0; i < v.size(); ++i) out += (i ? "\r\n" : "") + v[i];
    return out;
  }
  static KeyReader Script(WizardContext& ctx) {
    return [&ctx](const std::string& s, const std::string& k) { return ctx.state().Script.ReadString(s, k, ""); };
  }
  std::vector<std::string> ReadLog(const std::string& path) {
    auto bytes = host_.ReadFile(path);
    if (!bytes.ok()) return {};
    return installlog::ParseLogFile(*bytes);
  }

  WorkContext Context(WizardContext& ctx, Journal* journal) {
    WorkContext w;
    w.host = &host_;
    w.journal = journal;
    w.log = &log_;
    w.client_folder = base::PathWithBackslash(ctx.state().ClientFolder());
    w.resolve_file = [&ctx](const std::string& base, const std::string& text) { return ctx.ResolveFile(base, text); };
    w.resolve_folder = [&ctx](const std::string& text, const std::string& base) {
      return ctx.ResolveFolder(text, base);
    };
    if (!archives_) archives_ = MakeTableStoreArchives(host_, ctx.state().SourceFolder, TablePassword());
    if (!tables_) tables_ = MakeTableStoreInstaller(TablePassword());
    w.archives = archives_.get();
    w.tables = tables_.get();
    auto& f = ctx.form();
    w.links.all_users_selected = f.Checked("RBAllUsers");
    w.links.nt4_or_later = f.Visible("RBAllUsers") || f.Visible("RBOnlyI");
    // Links for the current user must be made as that user, not as the administrator the wizard
    // impersonates; the shortcut code ends and resumes the impersonation around them.
    w.links.impersonating = qv::runtime::Impersonating();
    w.links.end_impersonation = [] { qv::runtime::EndImpersonation(); };
    w.links.resume_impersonation = [] { qv::runtime::ResumeImpersonation(); };
    w.view.trace = [&ctx](const std::string& t) { ctx.Trace(t); };
    w.view.status = [&ctx](const std::string& t) {
      ctx.form().SetText("LabelStatus", t);
      ctx.view().Sync(ctx.form());
    };
    w.view.item = [&ctx](const std::string& t) {
      ctx.form().SetText("LabelItem", MinimizeName(t, [](const std::string& s) { return s.size() <= kItemChars; }));
      ctx.view().Sync(ctx.form());
    };
    w.view.progress = [&ctx](int64_t pos, int64_t max) {
      auto& bar = ctx.form()["ProgressBar"];
      bar.pos = static_cast<int>(pos);
      bar.max = static_cast<int>(max);
      ctx.form().SetText("ProgressBar", "");
    };
    w.view.pump = [&ctx] {
      ctx.view().Sync(ctx.form());
      ctx.view().Pump();
    };
    w.view.show_error = [&ctx](const std::string& t) { ctx.view().ShowError(t); };
    w.view.show_message = [&ctx](const std::string& t) { ctx.view().Message(t); };
    w.view.ask_yes_no = [&ctx](const std::string& t) { return ctx.view().AskYesNo(t); };
    return w;
  }

  void SettingsWrite(WizardContext& ctx, const std::string& section, const std::string& key, const std::string& value) {
    Check(journal_.BackupInPlace(sysdat_));
    ctx.env().SystemDatWriteString(section, key, value);
  }

  void VersionSettings(WizardContext& ctx) {
    const auto& p = ctx.state().Program;
    SettingsWrite(ctx, "Version", "AktMajorProductVersion", std::to_string(p.MajorProductVersion));
    SettingsWrite(ctx, "Version", "AktMinorProductVersion", std::to_string(p.MinorProductVersion));
    SettingsWrite(ctx, "Version", "AktBuildProductVersion", std::to_string(p.BuildProductVersion));
  }

  void RunCopyLocalFiles(WizardContext& ctx, WorkContext& w, const std::string& c) {
    auto& st = ctx.state();
    if (st.FirstInstallAnswer == 1 && st.form.Checked("CBCopyOldVersionData") && !st.OldVersionFolder.empty()) {
      Status s = CopyLocalFiles(w, st.OldVersionFolder, c);
      if (!s.ok()) ctx.Trace("CopyLocalFiles - " + s.message());
    } else {
      ctx.Trace("CopyLocalFiles - NO");
    }
  }

  // Created-files block, the product's registry entry and the settings of the installation kind.
  void CreatedFilesAndRegistry(WizardContext& ctx, WorkContext& w, const std::string& c, bool workstation) {
    auto& st = ctx.state();
    const auto& p = st.Program;
    installlog::CreatedFiles cf;
    cf.workstation = workstation;
    cf.app_main_exe = p.AppMainExe;
    cf.local_db = p.NxLocaldb;
    cf.forms_db = p.NxFrmsdb;
    cf.data_db = p.NxDataDB;
    cf.extra_created = st.ExtraCreatedFiles;
    if (workstation) RunCopyLocalFiles(ctx, w, c);
    log_.AddCreatedFilesBlock(cf);
    auto old = host_.RegRead(RegRoot::kLocalMachine, p.AppRegPathKey, p.AppRegPathEntry);
    if (!old.ok() || old->data != c)
      Check(journal_.RegWrite(RegRoot::kLocalMachine, p.AppRegPathKey, p.AppRegPathEntry, {1, c}));
    SettingsWrite(ctx, "Program", "InstallPath", c);
    SettingsWrite(ctx, "Database", "NetAP", workstation ? "Ja" : "Nein");
    SettingsWrite(ctx, "Database", "EinAuslagern", workstation && st.form.Checked("RBEinAuslagern") ? "Ja" : "Nein");
    log_.AddRegistryBlock(p.AppRegPathKey, st.VersionText, p.AppRegPathEntry);
    // [Komponents]: the section is rewritten from scratch.
    auto text = host_.ReadFile(sysdat_);
    if (text.ok()) Check(host_.WriteFile(sysdat_, EraseIniSection(*text, "Komponents")));
    for (size_t i = 0; i < st.Komps.size(); ++i)
      SettingsWrite(ctx, "Komponents", st.Komps[i].KompName, st.IsKompSelected(i) ? "1" : "0");
    if (workstation) SettingsWrite(ctx, "Komponents", "SetupTyp", std::to_string(st.SetupTypToRecord()));
  }

  // One installation block: journal, log header, the work, then save and commit; on any failure the
  // journal restores the previous state and nothing of the block is saved.
  template <class Work>
  bool RunBlock(WizardContext& ctx, installlog::BlockKind kind, const std::string& title, const std::string& pid,
                const std::string& c, Work work, std::function<void()> after = nullptr) {
    auto& st = ctx.state();
    bool existed = host_.DirExists(c);
    Status s = journal_.Begin(c);
    if (!s.ok()) {
      ctx.view().ShowError(s.message());
      return false;
    }
    WorkContext w = Context(ctx, &journal_);
    bool ok = false;
    try {
      installlog::BlockIdentity id{
          kind, title, pid, st.VersionText, std::to_string(st.Program.BuildProductVersion), st.SourceText, c};
      std::optional<std::string> existing;
      auto bytes = host_.ReadFile(c + installlog::kLogFileName);
      if (bytes.ok()) existing = *bytes;
      if (auto msg = log_.Begin(id, existing, installlog::CurrentLogTimestamp())) {
        ctx.view().Message(*msg);
        throw Declined{};
      }
      sysdat_ = SystemDatPath(ctx);
      Check(journal_.BackupInPlace(sysdat_));
      ctx.env().SystemDatEnsureExists();
      log_.NeedDestinationFolder(existed);  // the journal created the folder already
      ok = work(w);
      if (ok) {
        Check(journal_.PrepareWrite(c + installlog::kLogFileName));
        Check(host_.WriteFile(c + installlog::kLogFileName, log_.Serialize()));
      }
    } catch (const Declined&) {
      ok = false;
    } catch (const std::exception& e) {
      ctx.view().ShowError(e.what());
      ok = false;
    }
    if (!ok) {
      ctx.Trace("-Rollback");
      for (auto& f : journal_.Rollback()) ctx.Trace("Rollback: nicht wiederhergestellt: " + f);
      log_.Abandon();
      return false;
    }
    log_.Finish();
    s = journal_.Commit();
    if (!s.ok()) ctx.Trace("Journal: " + s.message());
    if (after) after();
    return true;
  }

  struct Declined {};

  Host& host_;
  Journal journal_;
  installlog::InstallLog log_;  // lives for the wizard run (LogHeaderWritten)
  std::unique_ptr<ArchiveSource> archives_;
  std::unique_ptr<TableInstaller> tables_;
  std::string sysdat_;
};

}  // namespace

std::unique_ptr<WorkSteps> CreateWorkSteps() { return std::make_unique<Steps>(DefaultHost()); }
std::unique_ptr<WorkSteps> CreateWorkSteps(Host& host) { return std::make_unique<Steps>(host); }

bool RemoveOutdatedServer(WizardContext& ctx, bool* declined) {
  *declined = false;
  Host& host = DefaultHost();
  auto& st = ctx.state();
  const auto& p = st.Program;
  ctx.Trace("-DoEndeDeinstall Server");
  std::string folder = base::PathWithBackslash(
      ctx.env().ReadRegString(RegRoot::kLocalMachine, p.AppRegPathKeyDBSrv, p.AppRegPathEntryDBSrv, ""));
  if (folder.empty() || !host.FileExists(folder + installlog::kLogFileName)) {
    ctx.view().ShowError("Datei install.log nicht gefunden!");
    return false;
  }
  auto bytes = host.ReadFile(folder + installlog::kLogFileName);
  std::vector<std::string> lines = installlog::ParseLogFile(bytes.ok() ? *bytes : std::string());
  std::string is_service = ctx.env().ReadRegString(RegRoot::kLocalMachine, p.AppRegPathKeyDBSrv, "IsService", "");
  if (base::EqualsIgnoreCase(is_service, "Ja")) {
    st.form.SetChecked("RBDBServerService", true);
    std::string exe = folder + p.AppMainExeDBSrv;
    if (host.FileExists(exe)) {
      if (!host.StartProgram(exe, "/UNINSTALL /SILENT", folder).ok()) {
        ctx.view().Message("DB-Service konnte nicht beendet werden!");
        *declined = true;
        return false;
      }
      host.SleepMs(5000);
    }
  } else {
    st.form.SetChecked("RBDBServerExe", true);
  }
  // The server's settings file stays for the new server: drop every entry for it except a first line.
  std::vector<std::string> kept;
  for (size_t i = 0; i < lines.size(); ++i)
    if (i == 0 || lines[i] != "File Create: @nxServer.nxdbworksettings") kept.push_back(lines[i]);
  installlog::UninstallOptions options;
  options.expected_folder = folder;
  HostUninstallSystem system(host);
  struct Ui : installlog::UninstallUi {
    WizardContext& c;
    explicit Ui(WizardContext& c) : c(c) {}
    void Trace(const std::string& l) override { c.Trace(l); }
    bool AskAbortForFolder(const std::string& t) override { return c.view().AskYesNo(t); }
    bool ConfirmServerTermination(const std::string& t) override { return c.view().AskYesNo(t); }
    void ShowMessage(const std::string& t) override { c.view().Message(t); }
  } ui(ctx);
  if (installlog::DoUninstall(kept, options, system, ui) != installlog::UninstallOutcome::kCompleted) {
    *declined = true;
    return false;
  }
  for (const char* f : {installlog::kLogFileName, "uninstall.exe", "NXTRANS.CFG", "nxServer.ini"})
    host.DeleteFileForced(folder + f);
  host.DeleteFileForced(folder + p.AppMainExeDBSrv);
  return true;
}

}  // namespace qv::wizard
