// The wizard's logic: start-up (FormCreate, LoadInstallScript), the program steps and their decisions,
// the button handlers, silent mode and debug stepping. Independent of any window: it talks to its
// window through View and to the system through Env; the working steps are WorkSteps.
#pragma once

#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "wizard/model/answers.h"
#include "wizard/model/env.h"
#include "wizard/model/install_state.h"
#include "wizard/model/startup.h"
#include "wizard/model/steps.h"
#include "wizard/model/view.h"
#include "wizard/model/wizard_context.h"
#include "wizard/net/connection.h"

namespace qv::wizard {

// A step, decision or page check failed with a German message for the user.
class WizardError : public std::runtime_error {
 public:
  explicit WizardError(const std::string& message) : std::runtime_error(message) {}
};

struct StartupInfo {
  std::string ExePath;            // full path of install.exe
  std::string ExeFolder;          // its folder with trailing backslash
  std::vector<std::string> Args;  // command-line arguments without the program name
  int WindowsMajor = 6;
  std::string UserName;        // logged-on user (RBOnlyI)
  std::string ScriptFile;      // temporary file for the unscrambled script; "" = none
  LineUnscrambler Unscramble;  // line i -> plain text; empty: the suite's line-wise scrambler
};

// Exit codes of install.exe (the table in README.md; Uninstall.exe uses the same numbers).
enum ExitCode {
  kExitOk = 0,              // finished as asked
  kExitFailed = 1,          // a working step failed and was rolled back (error page, step 45)
  kExitAborted = 2,         // cancelled by the user
  kExitStartFailed = 3,     // start-up failed: installation files missing, start error
  kExitAnswersRefused = 4,  // answer file, secrets file or "/Log=" file unusable; nothing changed
  kExitRefused = 5,         // an unattended run stopped at a check it cannot answer; nothing changed
  kExitWarnings = 6,        // finished, but an error message was shown on the way (see the log)
  kExitVerifyDiffers = 7,   // "/Verify": the installation differs from what the wizard installed
  kExitVerifyFailed = 8,    // "/Verify": no installation to check, or "/Repair" could not mend everything
};

// What deployment tools read of an exit code: a stable word and a German text.
const char* ExitCodeWord(int code);
const char* ExitCodeText(int code);

class Wizard : public WizardContext {
 public:
  Wizard(Env& env, View& view, WorkSteps& work);

  // Start-up. Returns false when the program must end without running the window ("/?" shown,
  // missing installation files, or an exception — each already reported).
  bool FormCreate(const StartupInfo& info);
  // End of the run (also after a refused start): the answer file ("/SaveAnswers="), the summary in the
  // trace and the run log, the result file ("/Result="); then the closing trace lines.
  void FormDestroy();
  // Reads the script into the state. Throws StartAborted through FatalMissingFiles.
  void LoadInstallScript();

  // Handlers of the window.
  void ButtonNextClick();
  void ButtonBakClick();
  void ButtonAbortClick();
  void ButtonClearRegClick();
  void AutoTimerTimer();
  void WarnungTimerTimer();
  void LabelSteppDblClick(bool ctrl, bool shift);
  void DropFiles(const std::vector<std::string>& files);
  void DirectoryEditClientChange();
  void DirectoryEditDBServerChange();
  void RadioButtonLizClick();
  void KompCheckListBoxClick(int index);  // focused entry changed
  void KompCheckListBoxClickCheck();      // a check mark changed
  void SetupTypeClick();                  // a setup type radio button was chosen
  void CBStartAppMainExeClick();
  void ServiceAccountClick();              // page 24 account radio buttons
  void ProtocolClick();                    // page 25 check boxes
  void HotBitBtnPortClick(int transport);  // page 25 port buttons: 1 plain, 2 secured
  // The window's close box: closes without confirmation, except while a working step runs, when it is
  // refused with a message (the step ends by itself and shows its outcome; a failure is rolled back).
  void CloseBox();

  // The steps.
  void GotoStep(int n);
  void GotoStep(Step s) { GotoStep(StepNumber(s)); }
  bool DoAbort();
  void DoEnde();

  // Decisions owned by the wizard (each writes its trace line).
  bool AlteVersion();
  bool ErstinstallationV11x(bool from_decide_install_kind);
  bool ClientBereitsInstalliert();
  bool ServerBereitsInstalliert();
  bool MustCopyVereinFiles();
  bool CanDeinstallVorgaengerversion();
  bool SetuptypAngepasst();
  bool ProgrammNichtGestartet();
  bool OhneSetuptyp();
  int GetQVFullProductVersion();
  // Decisions of the database part, reduced to what this build can answer.
  bool Netzversion();
  bool NxDBServerLokalInstalliert();
  bool CanDeinstallVorgaengerNxServer();
  bool ServerFehltWarDa();
  bool DBServerVeraltet();
  bool UpdateDBveraltet();
  bool FindServeradresse();
  bool CheckServiceAccount();
  bool ApplyProtocolPage();
  // The server connection (TDataModuleInst) and the form's operations on it.
  net::DataModuleInst& connection() { return dm_; }
  // FindServer with the given arguments; ProgramDir is set first. Ends the program on a fatal error
  // (throws SilentAbort then); throws WizardError for other connection errors.
  bool RunFindServer(bool use_localhost, bool skip_search);
  void ShowProtocolSettings();  // OnSettingsChange
  void TakeOverProtocolPage();  // page 25 into the settings

  static int PageOfStep(int n);  // -1: no page change

  // Results for the program.
  bool closed() const { return closed_; }
  int exit_code() const { return exit_code_; }
  bool want_warnung_timer() const { return want_warnung_timer_; }
  bool want_auto_timer() const { return want_auto_timer_; }
  bool button_pics() const { return button_pics_; }
  const std::string& license_file() const { return license_file_; }

  // WizardContext
  InstallState& state() override { return state_; }
  Form& form() override { return state_.form; }
  View& view() override { return tracing_view_; }
  Env& env() override { return env_; }
  bool ErstinstallationV11x() override { return ErstinstallationV11x(false); }
  std::string ResolveFolder(const std::string& text, const std::string& base) override;
  std::string ResolveFile(const std::string& base, const std::string& text) override;
  void Trace(const std::string& line) override { env_.Trace(line); }
  net::DataModuleInst* data_module() override { return &dm_; }
  bool FindServer() override;
  // The server transports of page 25 as the connection settings hold them (ports from the port buttons).
  ServerProtocolSettings ServerProtocol() override;
  void SetServerValues() override;

 private:
  // Forwards to the window and writes every message to the trace log, so that the reason of a failed
  // (silent) run is found there.
  class TracingView : public View {
   public:
    TracingView(View& inner, Env& env, int& errors, const bool& working)
        : inner_(inner), env_(env), errors_(errors), working_(working) {}
    void ShowPage(int page) override { inner_.ShowPage(page); }
    void Sync(Form& form) override { inner_.Sync(form); }
    bool AskYesNo(const std::string& text) override;
    void Message(const std::string& text) override;
    void ShowError(const std::string& text) override;
    void Focus(const std::string& name) override { inner_.Focus(name); }
    void Pump() override { inner_.Pump(); }
    void Close() override { inner_.Close(); }
    bool InputQuery(const std::string& caption, const std::string& prompt, std::string* value, bool masked) override;
    int ChooseServer(const std::vector<std::string>& servers) override;
    void ErrorAbort(const std::string& text) override;
    void Busy(bool on) override { inner_.Busy(on); }

   private:
    View& inner_;
    Env& env_;
    int& errors_;          // error messages shown while a working step ran
    const bool& working_;  // a working step runs
  };

  // What the connection asks of the wizard: files and keys through Env, dialogs through the view.
  class NetHost : public net::ConnectionHost {
   public:
    explicit NetHost(Wizard& w) : w_(w) {}
    bool FileExists(const std::string& path) override { return w_.env_.FileExists(path); }
    bool ReadFile(const std::string& path, std::string* content) override { return w_.env_.ReadFile(path, content); }
    bool ShiftCtrlDown() override { return w_.env_.KeyDown('C') && w_.env_.KeyDown('S'); }
    std::vector<std::string> Args() override { return w_.state_.Args; }
    std::string WorkstationStarterExe(const std::string& dir) override { return w_.env_.WorkstationStarterExe(dir); }
    void Busy(bool on) override { w_.tracing_view_.Busy(on); }
    void Pump() override { w_.tracing_view_.Pump(); }
    std::string InputBox(const std::string& caption, const std::string& prompt, const std::string& value) override;
    std::string ChooseServer(const std::vector<std::string>& servers) override;
    void FatalError(const std::string& text) override { w_.tracing_view_.ErrorAbort(text); }
    void Trace(const std::string& line) override { w_.env_.Trace(line); }

   private:
    Wizard& w_;
  };

  struct StartAborted {};
  struct SilentAbort {};

  void FatalMissingFiles();
  // Unattended runs (FormCreate): the run log, the secrets and the answer file; false when one of them is
  // refused (the message is shown, exit code kExitAnswersRefused).
  bool StartRunLog();
  bool PrepareAnswers();
  // "/Verify": checks the installation; true when "/Repair" must install again (the wizard then runs the
  // repair silently and FormDestroy checks once more).
  bool RunVerify();
  void VerifyAfterRepair();
  bool RefuseInput(const std::string& what, const std::string& path, const std::string& why);
  // Replay: sets the controls of the page of step n from the answer file, once per page; false when the
  // file lacks a key the page needs (the run is closed with kExitAnswersRefused).
  bool ApplyAnswers(Step n);
  // Recording: the current page's choices, taken when Next is clicked on it.
  void RecordAnswers();
  void SaveAnswers();
  // The install.log a working step writes, remembered before it runs (for the summary).
  void RememberLog(Step n);
  std::vector<std::string> SummaryLines();
  void WriteResultFile(const std::vector<std::string>& summary);
  // The pieces of LoadInstallScript, in the order it runs them.
  void ReadScript();
  void ReadArchiveSizes();
  void ReadProgramKeys();
  void ReadFolders();
  int ReadComponents();
  void ReadExtraCreatedFiles();
  void SelectSetupType(int setup_typ);
  void SetScriptTexts();
  void NextAction();
  void BackAction();
  void AbortAction();
  void Maintenance();
  void SilentNext();
  void ApplyButtonRules(Step n);
  void PrepareStep(Step n);
  void RunWork(Step n);
  // Runs the operation of a working step; meanwhile the close box is refused (CloseBox).
  template <class F>
  auto DuringWork(F f) {
    struct Reset {
      bool& flag;
      bool before;
      ~Reset() { flag = before; }
    } reset{working_, working_};
    working_ = true;
    return f();
  }
  // The connection to the database server: the network check (sets server_found_ and
  // server_outdated_), whether the reached server is outdated, and closing the remote session before
  // the server's files are touched.
  void SearchServer();
  bool ServerOutdated();
  void CloseRemoteSession();
  void DecideInstallKind();
  void ChooseLocalStep();
  void ChooseNetworkStep();
  void ChooseServerStep();
  void RunStartExePrograms();
  void StartAppMainExe();
  void StartAppMainExeNet();
  void DoEndeDeinstall();
  void UpdateSpaceTexts();
  void CloseWith(int code);
  void Sync() { tracing_view_.Sync(state_.form); }
  bool Exists(const std::string& folder, const std::string& name);
  std::string ReadRegPath(const std::string& key, const std::string& name);
  void Decision(DecisionId id, bool answer);
  Step current_step() const { return static_cast<Step>(state_.CurrentStep); }
  void SetNextCaption(const std::string& caption, int glyph);

  Env& env_;
  View& view_;
  TracingView tracing_view_;
  WorkSteps& work_;
  InstallState state_;
  LineUnscrambler unscramble_;
  int tag_ = 0;
  bool closed_ = false;
  int exit_code_ = kExitAborted;
  bool want_warnung_timer_ = false;
  bool want_auto_timer_ = false;
  bool button_pics_ = true;
  bool server_found_ = false;
  bool server_outdated_ = false;
  bool working_ = false;  // a working step's operation runs (and pumps the window's messages)
  std::string license_file_;
  // Unattended runs.
  std::unique_ptr<AnswerFile> answers_;  // replayed ("/Answers=")
  AnswerSecrets secrets_;
  std::set<int> answered_pages_;
  std::map<int, AnswerFile> recorded_;  // by page ("/SaveAnswers=")
  std::vector<int> road_;               // steps of the run, without those left again by Back
  std::vector<int> steps_entered_;
  std::map<std::string, std::string> logs_before_;  // install.log path -> content before its step
  int errors_shown_ = 0;                            // error messages of working steps (warnings)
  bool leftovers_ = false;                          // a removal left items behind
  bool verify_repair_ = false;                      // "/Verify /Repair" runs the repair
  uint32_t start_tick_ = 0;
  NetHost net_host_{*this};
  net::DataModuleInst dm_{net_host_};
};

}  // namespace qv::wizard
