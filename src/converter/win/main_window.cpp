/*
 * Runs the converter's interactive main window: a dialog whose three tab pages hold the source,
 * target and parameter views, a progress panel that covers the pages during an import, and a
 * status bar. RunMainWindow creates the form. WM_INITDIALOG loads the settings and builds the
 * pages and the panel, and activation starts a timer that initializes the engines once. Import
 * runs RunInteractiveImport on a worker thread. The objects report through TNxiMainFormHook, and
 * OnUi carries each report to the window's thread with kRunOnUi messages and the reportDone_
 * event. The worker ends by posting kRunEnded, after which the window joins it and the panel
 * offers Back to restore the pages.
 */
#include "converter/win/main_window.h"

#include <commctrl.h>
#include <commdlg.h>
#include <shellapi.h>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

#include "converter/importer_settings.h"
#include "converter/program_messages.h"
#include "converter/win/batch_display.h"
#include "converter/win/resource.h"
#include "converter/win/views.h"
#include "converter/win/win_util.h"
#include "platform/platform.h"
#include "platform/win32/handles.h"

namespace qv::converter::win {
namespace {

// Used as the caption of the error boxes, the help message and the About dialog.
const char kProgramShortName[] = "Konvido";
const char kProgramTitle[] = "Migration von FlashFiler nach Nexus-DB";
const char kAskCancel[] = "Datenübertragung abbrechen?";
// Timer that Activate starts while the engines are not yet initialized; InitializeEngines kills
// it, so it fires at most once per activation.
constexpr UINT_PTR kEngineTimer = 1;
// With wParam 0 the message comes from the SendMessageW fallback in OnUi and runs at once, even
// while the cancel question is open.
constexpr UINT kRunOnUi = WM_APP + 1;   // lParam: const std::function<void()>*; wParam 1: posted by OnUi
constexpr UINT kRunEnded = WM_APP + 2;  // the import thread has ended
// Minimum window size in 96-DPI pixels; WM_GETMINMAXINFO scales it, e.g. at 144 DPI the minimum
// width is 600 * 144 / 96 = 900.
constexpr int kMinWidth = 600, kMinHeight = 560;

// Tab indices, in the order InitDialog inserts the tab items; PageWindow maps each one to its view
// or its fallback panel.
enum Page { kSourcePage = 0, kTargetPage = 1, kParameterPage = 2 };

// Passed by pointer as the About dialog's init parameter; it lives on About's stack for the whole
// modal call.
struct AboutText {
  std::string caption, name, version;
};

// Fills caption, name and version at WM_INITDIALOG; OK, Cancel and the close box all end the
// dialog.
INT_PTR CALLBACK AboutProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_INITDIALOG: {
      auto* t = reinterpret_cast<AboutText*>(lp);
      SetWindowTextW(hwnd, W(t->caption).c_str());
      SetItemText(hwnd, IDC_ABOUT_NAME, t->name);
      SetItemText(hwnd, IDC_ABOUT_VERSION, t->version);
      return TRUE;
    }
    case WM_COMMAND:
      if (LOWORD(wp) == IDOK || LOWORD(wp) == IDCANCEL) EndDialog(hwnd, IDOK);
      return TRUE;
    case WM_CLOSE:
      EndDialog(hwnd, IDCANCEL);
      return TRUE;
  }
  return FALSE;
}

// The progress dialog embedded in the main window: counters, bars, the event log and the cancel button.
// Lives on the window's thread; the import thread reaches it through TNxiMainFormHook.
class TEmbeddedProgress {
 public:
  // Holds the counters, bar positions, texts and log lines; the methods below update it first and
  // then copy it into the controls.
  TNxiProgressModel Model;
  std::atomic<bool> Cancel{false};  // CancelRequested as the import thread sees it
  // The cancel question is open: the run's next report waits until it is answered, as it would if the run
  // ran on the window's thread. OnQuestionClosed carries out a report that arrived meanwhile.
  bool QuestionOpen = false;
  // Set by InitDialog to run the report parked in pendingReport_.
  std::function<void()> OnQuestionClosed;
  // "-noabort": no button, key or close box asks to cancel the run.
  bool NoAbort = false;
  TEmbeddedProgress() = default;
  TEmbeddedProgress(const TEmbeddedProgress&) = delete;
  TEmbeddedProgress& operator=(const TEmbeddedProgress&) = delete;

  // `this` travels as the init parameter so Proc can keep it in DWLP_USER; Proc also sets hwnd_
  // during WM_INITDIALOG, before CreateDialogParamW returns.
  bool Create(HINSTANCE instance, HWND parent) {
    instance_ = instance;
    hwnd_ = CreateDialogParamW(instance, MAKEINTRESOURCEW(IDD_PROGRESS_PANEL), parent, &Proc,
                               reinterpret_cast<LPARAM>(this));
    return hwnd_ != nullptr;
  }
  HWND Handle() const { return hwnd_; }
  std::function<void()> OnBack;  // the click handler while the button reads "&Back"

  // Called by ShowProgressPanel at the start of each run: clears the model, the cancel request in
  // both the model and the atomic flag, and the log control; shown_ restarts at 0 so the next
  // LogEvent copies Model.LogLines from index 0.
  void ResetDisplay() {
    Model.ResetDisplay();
    Model.CancelRequested = false;
    Cancel = false;
    shown_ = 0;
    SetDlgItemTextW(hwnd_, IDC_EVENT_LOG, L"");
    Refresh();
  }
  // Back keeps the button visible; the Cancel form is hidden under NoAbort, e.g. NoAbort with back
  // false gives SW_HIDE.
  void SetButton(bool back) {
    back_ = back;
    SetDlgItemTextW(hwnd_, IDCANCEL, back ? L"&Back" : L"&Cancel");
    ShowWindow(GetDlgItem(hwnd_, IDCANCEL), back || !NoAbort ? SW_SHOW : SW_HIDE);
  }
  // Each update goes into Model first; Refresh then copies all six displayed values, so the
  // controls always show the model's latest state.
  void RecordProgress(long long current, long long total) {
    Model.RecordProgress(current, total);
    Refresh();
  }
  void TableProgress(const std::string& s, const std::string& t, long long total, long long index) {
    Model.TableProgress(s, t, total, index);
    Refresh();
  }
  // Only the info line is set here; Refresh never touches it.
  void ShowInfo(const std::string& text) {
    Model.InfoText = text;
    SetItemText(hwnd_, IDC_INFO_TEXT, text);
  }
  // The owner is the top-level main window (GA_ROOT), so the box is modal to the whole window, not
  // just the panel.
  bool AskYesNo(const std::string& text) {
    return MessageBoxW(GetAncestor(hwnd_, GA_ROOT), W(text).c_str(), L"Bestätigung", MB_YESNO | MB_ICONQUESTION) ==
           IDYES;
  }
  void ShowEventLog() {
    ShowEventLogDialog(instance_, GetAncestor(hwnd_, GA_ROOT), Model.LogText());
    Model.LogShown = true;
  }
  // Returns the composed event text (the event table stores it).
  std::string LogEvent(std::uint8_t kind, const std::string& text, double time) {
    std::string composed = Model.LogEvent(kind, text, time);
    std::string added;
    for (; shown_ < Model.LogLines.size(); ++shown_) added += Model.LogLines[shown_] + "\r\n";
    HWND log = GetDlgItem(hwnd_, IDC_EVENT_LOG);
    int end = GetWindowTextLengthW(log);
    // An empty selection at the end followed by EM_REPLACESEL appends the new lines without
    // rewriting the existing text; FALSE makes the insertion not undoable.
    SendMessageW(log, EM_SETSEL, static_cast<WPARAM>(end), end);
    std::wstring w = W(added);
    SendMessageW(log, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(w.c_str()));
    return composed;
  }

 private:
  // The panel pointer comes from DWLP_USER, stored at WM_INITDIALOG; messages that arrive before
  // it find no pointer and get FALSE. Exceptions are caught so none crosses the Windows callback.
  static INT_PTR CALLBACK Proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    try {
      if (msg == WM_INITDIALOG) SetWindowLongPtrW(hwnd, DWLP_USER, lp);
      auto* self = reinterpret_cast<TEmbeddedProgress*>(GetWindowLongPtrW(hwnd, DWLP_USER));
      if (!self) return FALSE;
      if (msg == WM_INITDIALOG) {
        self->hwnd_ = hwnd;
        // Both bars span 0..100; PBM_SETPOS in Refresh places TableBarPosition and
        // RecordBarPosition on that range.
        SendDlgItemMessageW(hwnd, IDC_BAR_TABLES, PBM_SETRANGE32, 0, 100);
        SendDlgItemMessageW(hwnd, IDC_BAR_RECORDS, PBM_SETRANGE32, 0, 100);
        // A limit of 0 lifts the edit control's default text limit, so a long run's log is not cut
        // off.
        SendDlgItemMessageW(hwnd, IDC_EVENT_LOG, EM_SETLIMITTEXT, 0, 0);
        // Records each control's place relative to the panel; Apply at WM_SIZE widens the fields,
        // grows the log in both directions, keeps the button at the bottom right and the info text
        // at the bottom.
        self->anchors_.Capture(hwnd, {{IDC_HEADER_PROGRESS, kGrowX},
                                      {IDC_EDT_SOURCE, kGrowX},
                                      {IDC_EDT_DESTINATION, kGrowX},
                                      {IDC_BAR_TABLES, kGrowX},
                                      {IDC_LBL_TABLES, kGrowX},
                                      {IDC_BAR_RECORDS, kGrowX},
                                      {IDC_LBL_RECORDS, kGrowX},
                                      {IDC_HEADER_LOG, kGrowX},
                                      {IDC_EVENT_LOG, kGrowX | kGrowY},
                                      {IDCANCEL, kMoveX | kMoveY},
                                      {IDC_INFO_TEXT, kMoveY | kGrowX}});
        // The bold font is derived from the dialog's own font; bold_ owns it and releases it at
        // WM_DESTROY.
        HFONT font = reinterpret_cast<HFONT>(SendMessageW(hwnd, WM_GETFONT, 0, 0));
        LOGFONTW lf{};
        if (font && GetObjectW(font, sizeof lf, &lf)) {
          lf.lfWeight = FW_BOLD;
          self->bold_.reset(CreateFontIndirectW(&lf));
          SendDlgItemMessageW(hwnd, IDC_HEADER_PROGRESS, WM_SETFONT, reinterpret_cast<WPARAM>(self->bold_.get()),
                              FALSE);
          SendDlgItemMessageW(hwnd, IDC_HEADER_LOG, WM_SETFONT, reinterpret_cast<WPARAM>(self->bold_.get()), FALSE);
        }
        // FALSE leaves the focus alone; ShowProgressPanel sets it itself.
        return FALSE;
      }
      if (msg == WM_SIZE) {
        self->anchors_.Apply();
        return TRUE;
      }
      if (msg == WM_DESTROY) self->bold_.reset();
      // IDCANCEL comes from the button and from Esc. While the button reads Back it calls OnBack;
      // otherwise a question is asked only without NoAbort and when none is open, so a second Esc
      // while the box shows stacks no second question.
      if (msg == WM_COMMAND && LOWORD(wp) == IDCANCEL) {
        if (self->back_) {
          if (self->OnBack) self->OnBack();
        } else if (!self->NoAbort && !self->QuestionOpen) {
          // Set before the modal box: its message loop keeps dispatching kRunOnUi, and Handle
          // parks posted reports in pendingReport_ instead of running them inside the question.
          self->QuestionOpen = true;
          bool yes = false;
          try {
            yes = self->AskYesNo(kAskCancel);
          } catch (...) {
          }
          // The answer goes to both the model and the atomic flag, so No clears an earlier Yes; an
          // exception from the box counts as No.
          self->Model.CancelRequested = yes;
          self->Cancel = yes;
          self->QuestionOpen = false;
          // Runs a report parked while the question was open, which lets the waiting import thread
          // continue.
          if (self->OnQuestionClosed) self->OnQuestionClosed();
        }
        return TRUE;
      }
      return FALSE;
    } catch (...) {
      return FALSE;
    }
  }
  // Copies table names, counter texts and bar positions; the info line and the log are updated by
  // their own methods.
  void Refresh() {
    SetItemText(hwnd_, IDC_EDT_SOURCE, Model.SourceTable);
    SetItemText(hwnd_, IDC_EDT_DESTINATION, Model.DestinationTable);
    SetItemText(hwnd_, IDC_LBL_TABLES, Model.TableCounterText);
    SetItemText(hwnd_, IDC_LBL_RECORDS, Model.RecordCounterText);
    SendDlgItemMessageW(hwnd_, IDC_BAR_TABLES, PBM_SETPOS, static_cast<WPARAM>(Model.TableBarPosition), 0);
    SendDlgItemMessageW(hwnd_, IDC_BAR_RECORDS, PBM_SETPOS, static_cast<WPARAM>(Model.RecordBarPosition), 0);
  }

  HINSTANCE instance_ = nullptr;
  HWND hwnd_ = nullptr;
  platform::win32::Font bold_;
  Anchors anchors_;
  bool back_ = false;
  // Number of Model.LogLines already copied into the log control.
  size_t shown_ = 0;
};

// Declared ahead because the hook holds a reference to the form and calls into it.
class TfrmImporterMainForm;

// TNxiMainFormHook: the display hook of the five objects while the main window lives. The import runs on a
// thread of its own; every report is carried out on the window's thread (the import thread waits for it),
// so the window repaints and answers the cancel button between reports. IsAborted is answered from an
// atomic flag without waiting.
class TNxiMainFormHook : public TNxiDisplayHook {
 public:
  // The form constructs its hook_ with *this in its initializer list, so the hook never outlives
  // the form.
  explicit TNxiMainFormHook(TfrmImporterMainForm& form) : form_(form) {}
  bool IsAborted() override;
  void ResetAbort() override;
  void RecordProgress(long long current, long long total) override;
  void BeginRun() override;
  void EndRun() override;
  void ShowStatus(const std::string& text) override;
  bool AskYesNo(const std::string& text) override;
  void ShowEventLog() override;
  void LogEvent(std::uint8_t kind, const std::string& text) override;
  void TableProgress(const std::string& source, const std::string& target, long long total, long long index) override;

 private:
  TfrmImporterMainForm& form_;
};

class TfrmImporterMainForm {
 public:
  // objects_ is a reference: the converter objects must outlive the form.
  TfrmImporterMainForm(HINSTANCE instance, TNxiConverterObjects& objects)
      : instance_(instance), objects_(objects), hook_(*this) {}
  // Waits for an import thread that is still joinable; destroying a joinable std::thread would
  // terminate the program.
  ~TfrmImporterMainForm() {
    if (worker_.joinable()) worker_.join();
  }

  bool Create();
  int Run();

  // Runs `f` on the window's thread and waits for it. The call is posted rather than sent: the window's
  // thread decides when it runs, so no report runs inside the cancel question (it waits until the question
  // is answered).
  void OnUi(const std::function<void()>& f) {
    // On the window's thread, or before the window exists, f runs directly; posting there and then
    // waiting would block the thread that has to run f.
    if (GetCurrentThreadId() == uiThread_ || !hwnd_) {
      f();
      return;
    }
    // Posted path, wParam 1: the caller blocks on the auto-reset reportDone_ until RunReport has
    // run f and set it. Passing &f works because the caller's function object lives until the wait
    // ends.
    if (reportDone_ && PostMessageW(hwnd_, kRunOnUi, 1, reinterpret_cast<LPARAM>(&f))) {
      WaitForSingleObject(reportDone_.get(), INFINITE);
      return;
    }
    // Fallback when the event is missing or the post fails: SendMessageW blocks until the window
    // procedure has handled the message, and wParam 0 makes it run at once without signalling the
    // event.
    SendMessageW(hwnd_, kRunOnUi, 0, reinterpret_cast<LPARAM>(&f));
  }
  // Stores an event in the target engine's event table, on the thread that reported it (the import thread
  // during a run, which alone uses the target engine then).
  void StoreEvent(std::uint8_t kind, const std::string& text, double time) {
    // Without a target engine the event is only displayed.
    if (!objects_.TargetEngine) return;
    objects_.TargetEngine->WriteEvent(kind, text, time);
    if (GetCurrentThreadId() == uiThread_) objects_.TargetEngine->FlushEvents();  // the import flushes at its end
  }
  // Public so the hook can reach the panel and its cancel flag.
  TEmbeddedProgress Progress;
  // Status part 0 only; UpdateWindow repaints at once, so the text shows even before the window's
  // thread returns to its message loop.
  void ShowStatus(const std::string& text) {
    SendMessageW(status_, SB_SETTEXTW, 0, reinterpret_cast<LPARAM>(W(text).c_str()));
    UpdateWindow(status_);
  }
  void ShowProgressPanel();
  void EndProgressPanel();

 private:
  static INT_PTR CALLBACK DialogProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
  INT_PTR Handle(UINT msg, WPARAM wp, LPARAM lp);
  void InitDialog();
  void Layout();
  void Activate();
  void InitializeEngines();
  void ApplyViews();
  void ShowPage(int page);
  void Import();
  void RestorePages();
  void WriteConfiguration();
  void ReadConfiguration();
  void About();
  void HelpContents();
  void SaveSettings();
  void EnableCommands(bool enable);
  bool CommitFolders();
  void RunReport(const std::function<void()>* f, bool posted);
  // Import refuses to start unless all five objects exist.
  bool AllObjects() const {
    return objects_.SourceEngine && objects_.TargetEngine && objects_.StructureConverter && objects_.DataMover &&
           objects_.TransferManager;
  }
  HWND PageWindow(int page) const;

  HINSTANCE instance_;
  TNxiConverterObjects& objects_;
  TNxiMainFormHook hook_;
  HWND hwnd_ = nullptr, tabs_ = nullptr, status_ = nullptr;
  HACCEL accel_ = nullptr;
  // Taken at construction: the form must be built on the thread that runs its message loop, as
  // RunMainWindow does.
  DWORD uiThread_ = GetCurrentThreadId();
  std::unique_ptr<TfrmFlashFilerControlView> sourceView_;
  std::unique_ptr<TfrmNexusControlView> targetView_;
  std::unique_ptr<TfrmTransferManagerControlView> parameterView_;
  TnxIConfig config_;
  // Gates ShowPage and Import until InitializeEngines has run.
  bool enginesInitialized_ = false;
  // True from Import's start until kRunEnded; WM_CLOSE, Activate and EndProgressPanel check it.
  bool running_ = false;
  // True while the progress panel covers the pages, which can outlast the run until Back is
  // pressed.
  bool panelShown_ = false;
  // Last selected tab, shown again by RestorePages and ReadConfiguration.
  int page_ = kSourcePage;
  std::string helpFile_;
  std::thread worker_;
  // Auto-reset (bManualReset FALSE) and initially unsignalled: each SetEvent releases exactly one
  // WaitForSingleObject in OnUi.
  platform::win32::Handle reportDone_{CreateEventW(nullptr, FALSE, FALSE, nullptr)};
  // At most one report can be parked, since the import thread waits for each report before sending
  // the next.
  const std::function<void()>* pendingReport_ = nullptr;  // arrived while the cancel question was open
};

// Read straight from the atomic flag without OnUi, so the import thread's polling never waits on
// the window's thread.
bool TNxiMainFormHook::IsAborted() { return form_.Progress.Cancel; }
// A cancel request of the running import is kept until the run has ended: the data mover resets at the
// start of every table's copy, which would forget a Yes given while a table was being created or emptied.
// The panel forgets the request when the next run begins (ResetDisplay), and No withdraws it.
void TNxiMainFormHook::ResetAbort() {}
// Capturing by reference works because OnUi returns only after the lambda has run.
void TNxiMainFormHook::RecordProgress(long long current, long long total) {
  form_.OnUi([&] { form_.Progress.RecordProgress(current, total); });
}
// ShowProgressPanel returns early when the panel is already shown, as it is after Import.
void TNxiMainFormHook::BeginRun() {
  form_.OnUi([this] { form_.ShowProgressPanel(); });
}
// EndProgressPanel does nothing while running_ is set, so during an interactive import the panel
// is finished by kRunEnded instead.
void TNxiMainFormHook::EndRun() {
  form_.OnUi([this] { form_.EndProgressPanel(); });
}
void TNxiMainFormHook::ShowStatus(const std::string& text) {
  form_.OnUi([&] { form_.ShowStatus(text); });
}
// yes is written on the window's thread and read after OnUi has returned.
bool TNxiMainFormHook::AskYesNo(const std::string& text) {
  bool yes = false;
  form_.OnUi([&] { yes = form_.Progress.AskYesNo(text); });
  return yes;
}
void TNxiMainFormHook::ShowEventLog() {
  form_.OnUi([this] { form_.Progress.ShowEventLog(); });
}
void TNxiMainFormHook::LogEvent(std::uint8_t kind, const std::string& text) {
  // The time is taken on the reporting thread before the call is carried over, so the displayed
  // line and the stored event carry the same time; the composed text returns from the panel and is
  // stored on the reporting thread.
  std::string composed;
  const double time = NowAsDateTime();
  form_.OnUi([&] { composed = form_.Progress.LogEvent(kind, text, time); });
  form_.StoreEvent(kind, composed, time);
}
void TNxiMainFormHook::TableProgress(const std::string& source, const std::string& target, long long total,
                                     long long index) {
  form_.OnUi([&] { form_.Progress.TableProgress(source, target, total, index); });
}

// CreateDialogParamW runs DialogProc's WM_INITDIALOG synchronously, which sets hwnd_ and runs
// InitDialog; config_ is therefore loaded before the stored position is applied.
bool TfrmImporterMainForm::Create() {
  CreateDialogParamW(instance_, MAKEINTRESOURCEW(IDD_MAIN), nullptr, &DialogProc, reinterpret_cast<LPARAM>(this));
  if (!hwnd_) return false;
  accel_ = LoadAcceleratorsW(instance_, MAKEINTRESOURCEW(IDR_ACCEL));
  // Restore the window: state from the settings; a stored position only for a normal window.
  if (config_.HasStoredPosition()) {
    int width = config_.WindowRight - config_.WindowLeft, height = config_.WindowBottom - config_.WindowTop;
    RECT work;
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    // A position that lies completely off the screen (another monitor setup) keeps the centred one.
    RECT stored{config_.WindowLeft, config_.WindowTop, config_.WindowRight, config_.WindowBottom}, visible;
    // IntersectRect fails only without any overlap, e.g. a stored window at x 2500..3300 with a
    // work area of 0..1920 keeps the template's position, while one at 1800..2600 is placed.
    if (width > 0 && height > 0 && IntersectRect(&visible, &stored, &work))
      SetWindowPos(hwnd_, nullptr, config_.WindowLeft, config_.WindowTop, width, height, SWP_NOZORDER);
  }
  // The window is never smaller than its minimum size (the template's size depends on the font).
  RECT now;
  GetWindowRect(hwnd_, &now);
  MINMAXINFO limits{};
  // Sent to the form's own Handle, which answers with the DPI-scaled minimum.
  SendMessageW(hwnd_, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&limits));
  int width = now.right - now.left, height = now.bottom - now.top;
  if (width < limits.ptMinTrackSize.x || height < limits.ptMinTrackSize.y) {
    int w = width < limits.ptMinTrackSize.x ? limits.ptMinTrackSize.x : width;
    int h = height < limits.ptMinTrackSize.y ? limits.ptMinTrackSize.y : height;
    // The window grows around its centre, e.g. a width of 500 against a minimum of 600 moves the
    // left edge 50 pixels left.
    SetWindowPos(hwnd_, nullptr, now.left - (w - width) / 2, now.top - (h - height) / 2, w, h, SWP_NOZORDER);
  }
  // Any stored state other than maximized, minimized included, is shown as a normal window.
  ShowWindow(hwnd_, config_.WindowState == wsMaximized ? SW_SHOWMAXIMIZED : SW_SHOWNORMAL);
  return true;
}

int TfrmImporterMainForm::Run() {
  MSG msg;
  // The loop ends on WM_QUIT and also when GetMessageW fails with -1.
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    // Accelerators apply only to messages aimed at the main window or its children;
    // IsDialogMessageW then gives the dialog its keyboard navigation.
    if (accel_ && hwnd_ && (msg.hwnd == hwnd_ || IsChild(hwnd_, msg.hwnd)) &&
        TranslateAcceleratorW(hwnd_, accel_, &msg))
      continue;
    if (hwnd_ && IsDialogMessageW(hwnd_, &msg)) continue;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  return 0;
}

INT_PTR CALLBACK TfrmImporterMainForm::DialogProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  try {
    if (msg == WM_INITDIALOG) {
      SetWindowLongPtrW(hwnd, DWLP_USER, lp);
      // hwnd_ is set before Handle runs, so InitDialog can use it.
      reinterpret_cast<TfrmImporterMainForm*>(lp)->hwnd_ = hwnd;
    }
    auto* self = reinterpret_cast<TfrmImporterMainForm*>(GetWindowLongPtrW(hwnd, DWLP_USER));
    return self ? self->Handle(msg, wp, lp) : FALSE;
  } catch (...) {
    return FALSE;
  }
}

void TfrmImporterMainForm::InitDialog() {
  // Settings are loaded here, before Create reads the stored window position.
  config_.LoadSettings(platform::Current());
  std::string folder = ProgramFolder();
  helpFile_ = folder + "\\nxi.HLP";
  // The help file is looked for next to the program, then in ..\DOC; when neither exists helpFile_
  // keeps the second path and HelpContents reports it as missing.
  if (GetFileAttributesW(W(helpFile_).c_str()) == INVALID_FILE_ATTRIBUTES) helpFile_ = folder + "\\..\\DOC\\nxi.HLP";
  SetWindowTextW(hwnd_, W(kProgramTitle).c_str());
  HICON icon = LoadIconW(instance_, MAKEINTRESOURCEW(IDI_KONVIDO));
  if (icon) SendMessageW(hwnd_, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon));
  tabs_ = GetDlgItem(hwnd_, IDC_MAIN_TABS);
  status_ = GetDlgItem(hwnd_, IDC_STATUS);
  // Same order as the Page enum, so a tab's index is its page number.
  const char* pages[] = {"&Quelle", "&Ziel", "&Parameter"};
  for (int i = 0; i < 3; ++i) {
    std::wstring w = W(pages[i]);
    TCITEMW item{};
    item.mask = TCIF_TEXT;
    // TCITEMW wants a non-const pointer; w lives until the message returns.
    item.pszText = &w[0];
    SendMessageW(tabs_, TCM_INSERTITEMW, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&item));
  }
  // Each existing object embeds its view; a missing view leaves the page's fallback panel.
  if (objects_.SourceEngine) {
    // Each engine view also receives the other engine, which may be null.
    sourceView_ =
        std::make_unique<TfrmFlashFilerControlView>(instance_, *objects_.SourceEngine, objects_.TargetEngine.get());
    if (!sourceView_->Create(hwnd_)) sourceView_.reset();
  }
  if (objects_.TargetEngine) {
    targetView_ =
        std::make_unique<TfrmNexusControlView>(instance_, *objects_.TargetEngine, objects_.SourceEngine.get());
    if (!targetView_->Create(hwnd_)) targetView_.reset();
  }
  if (objects_.TransferManager) {
    parameterView_ = std::make_unique<TfrmTransferManagerControlView>(instance_, *objects_.TransferManager);
    if (!parameterView_->Create(hwnd_)) parameterView_.reset();
  }
  Progress.Create(instance_, hwnd_);
  Progress.OnBack = [this] { RestorePages(); };
  // The slot is cleared before the report runs, so it is free for the next posted report.
  Progress.OnQuestionClosed = [this] {
    if (const std::function<void()>* f = pendingReport_) {
      pendingReport_ = nullptr;
      RunReport(f, true);
    }
  };
  // Pages and panel start hidden; the init panel covers them until InitializeEngines hides it.
  for (HWND w : {PageWindow(kSourcePage), PageWindow(kTargetPage), PageWindow(kParameterPage), Progress.Handle()})
    if (w) ShowWindow(w, SW_HIDE);
  // The page "Initialization" has no tab: its text covers the pages until the engines are initialized.
  ShowWindow(GetDlgItem(hwnd_, IDC_INIT_PANEL), SW_SHOW);
  Layout();
}

// A view's handle when the view exists, else the template's fallback panel; any page other than 0
// or 1 maps to the parameter page.
HWND TfrmImporterMainForm::PageWindow(int page) const {
  switch (page) {
    case kSourcePage:
      return sourceView_ ? sourceView_->Handle() : GetDlgItem(hwnd_, IDC_FALLBACK_SOURCE);
    case kTargetPage:
      return targetView_ ? targetView_->Handle() : GetDlgItem(hwnd_, IDC_FALLBACK_TARGET);
    default:
      return parameterView_ ? parameterView_->Handle() : GetDlgItem(hwnd_, IDC_FALLBACK_PARAMS);
  }
}

// Sizes come from dialog units and so follow the font: buttons are 56 by 14 units with a 4-unit
// margin. Close sits at the bottom right with Import left of it, the tabs fill the rest, the pages
// fill the tab's display area and the progress panel covers the whole tab area, tab strip
// included.
void TfrmImporterMainForm::Layout() {
  if (!tabs_) return;
  RECT client;
  GetClientRect(hwnd_, &client);
  // WM_SIZE makes the status bar place itself at the bottom before its height is read.
  SendMessageW(status_, WM_SIZE, 0, 0);
  RECT sr;
  GetWindowRect(status_, &sr);
  int statusHeight = sr.bottom - sr.top;
  RECT unit{0, 0, 56, 14};
  MapDialogRect(hwnd_, &unit);
  RECT margin{0, 0, 4, 4};
  MapDialogRect(hwnd_, &margin);
  int bw = unit.right, bh = unit.bottom, m = margin.right;
  // E.g. client height 560, status height 22, margin 6 and button height 21 give a top of 560 - 22
  // - 6 - 21 = 511.
  int buttonsTop = client.bottom - statusHeight - m - bh;
  SetWindowPos(GetDlgItem(hwnd_, IDC_BTN_CLOSE), nullptr, client.right - m - bw, buttonsTop, bw, bh, SWP_NOZORDER);
  SetWindowPos(GetDlgItem(hwnd_, IDC_BTN_IMPORT), nullptr, client.right - 2 * (m + bw), buttonsTop, bw, bh,
               SWP_NOZORDER);
  RECT area{m, m, client.right - m, buttonsTop - m};
  SetWindowPos(tabs_, nullptr, area.left, area.top, area.right - area.left, area.bottom - area.top, SWP_NOZORDER);
  RECT page = area;
  // FALSE turns the tab control's window rectangle into its display area below the tab strip.
  TabCtrl_AdjustRect(tabs_, FALSE, &page);
  for (HWND w : {PageWindow(kSourcePage), PageWindow(kTargetPage), PageWindow(kParameterPage),
                 GetDlgItem(hwnd_, IDC_INIT_PANEL)})
    if (w) SetWindowPos(w, HWND_TOP, page.left, page.top, page.right - page.left, page.bottom - page.top, 0);
  if (Progress.Handle())
    SetWindowPos(Progress.Handle(), HWND_TOP, area.left, area.top, area.right - area.left, area.bottom - area.top, 0);
}

INT_PTR TfrmImporterMainForm::Handle(UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_INITDIALOG:
      InitDialog();
      return TRUE;
    case WM_SIZE:
      Layout();
      return TRUE;
    case WM_GETMINMAXINFO: {
      auto* info = reinterpret_cast<MINMAXINFO*>(lp);
      const platform::win32::WindowDC dc(hwnd_);
      // E.g. at 120 DPI the minimum becomes 750 by 700 pixels.
      int dpi = dc ? GetDeviceCaps(dc.get(), LOGPIXELSX) : 96;
      info->ptMinTrackSize.x = MulDiv(kMinWidth, dpi, 96);
      info->ptMinTrackSize.y = MulDiv(kMinHeight, dpi, 96);
      return TRUE;
    }
    case WM_ACTIVATE:
      // Runs on every activation, not only the first.
      if (LOWORD(wp) != WA_INACTIVE) Activate();
      // FALSE lets the default dialog handling of activation go on.
      return FALSE;
    case WM_TIMER:
      if (wp == kEngineTimer) InitializeEngines();
      return TRUE;
    case kRunOnUi: {
      auto* f = reinterpret_cast<const std::function<void()>*>(lp);
      // Only posted reports are parked while the question is open; sent ones (wParam 0) run at
      // once.
      if (wp == 1 && Progress.QuestionOpen) {
        pendingReport_ = f;  // carried out when the question is answered
        return TRUE;
      }
      RunReport(f, wp == 1);
      return TRUE;
    }
    case DM_GETDEFID:
      // No button is the default: Enter in a field sends IDOK, which never starts an import.
      SetWindowLongPtrW(hwnd_, DWLP_MSGRESULT, MAKELONG(IDOK, DC_HASDEFID));
      return TRUE;
    case kRunEnded:
      // The worker posts kRunEnded as its last step, so the join returns promptly; running_ is
      // cleared before EndProgressPanel, which does nothing while it is set.
      if (worker_.joinable()) worker_.join();
      running_ = false;
      EndProgressPanel();
      return TRUE;
    case WM_NOTIFY: {
      auto* hdr = reinterpret_cast<NMHDR*>(lp);
      if (hdr->hwndFrom == tabs_ && hdr->code == TCN_SELCHANGE) ShowPage(TabCtrl_GetCurSel(tabs_));
      return TRUE;
    }
    case WM_COMMAND:
      switch (LOWORD(wp)) {
        case IDC_BTN_IMPORT:
        case ID_IMPORT:
          Import();
          break;
        case IDOK:
          // Enter in a field: a folder typed into a folder field is opened.
          if (!panelShown_) CommitFolders();
          break;
        case IDC_BTN_CLOSE:
        case ID_EXIT:
        case IDCANCEL:
          // Close goes through WM_CLOSE, so a running import refuses it there.
          PostMessageW(hwnd_, WM_CLOSE, 0, 0);
          break;
        case ID_WRITE_CONFIG:
          WriteConfiguration();
          break;
        case ID_READ_CONFIG:
          ReadConfiguration();
          break;
        case ID_HELP_CONTENTS:
          HelpContents();
          break;
        case ID_ABOUT:
          About();
          break;
        case ID_POPUP_ALL:
        case ID_POPUP_NONE:
          // Only the source view reacts, and only while its page is showing.
          if (!panelShown_) {
            if (page_ == kSourcePage && sourceView_) sourceView_->CheckFocusedList(LOWORD(wp) == ID_POPUP_ALL);
          }
          break;
        default:
          return FALSE;
      }
      return TRUE;
    case WM_CLOSE:
      // While a run is in progress the window stays: the run is ended with the cancel button first.
      if (running_) {
        MessageBeep(MB_ICONWARNING);
        return TRUE;
      }
      DestroyWindow(hwnd_);
      return TRUE;
    case WM_DESTROY:
      // Stops the engine timer, saves the window placement and detaches the hook so the objects
      // stop reporting into the form before the loop ends.
      KillTimer(hwnd_, kEngineTimer);
      SaveSettings();
      if (objects_.TransferManager) objects_.TransferManager->SetHooks(nullptr);
      PostQuitMessage(0);
      return TRUE;
  }
  return FALSE;
}

void TfrmImporterMainForm::Activate() {
  SetWindowTextW(hwnd_, W(kProgramTitle).c_str());
  // Engine initialization runs from a 200 ms timer until it has run once.
  if (!enginesInitialized_) SetTimer(hwnd_, kEngineTimer, 200, nullptr);
  if (sourceView_) sourceView_->ShowHandler();
  if (targetView_) targetView_->ShowHandler();
  if (running_) return;  // the import thread uses the hook; it stays as it is
  // Hooks go through the transfer manager when it exists, otherwise onto each engine object
  // directly.
  if (objects_.TransferManager) {
    objects_.TransferManager->SetHooks(&hook_);
  } else {
    for (TNxiBasicObject* o :
         std::initializer_list<TNxiBasicObject*>{objects_.SourceEngine.get(), objects_.TargetEngine.get(),
                                                 objects_.StructureConverter.get(), objects_.DataMover.get()})
      if (o) o->SetDisplayHook(&hook_);
  }
}

void TfrmImporterMainForm::InitializeEngines() {
  // Killed first, so a timer that fires again during the long initialization does not start it
  // twice.
  KillTimer(hwnd_, kEngineTimer);
  if (enginesInitialized_) return;
  HCURSOR previous = SetCursor(LoadCursorW(nullptr, IDC_WAIT));
  if (objects_.SourceEngine) objects_.SourceEngine->Initialize();
  if (objects_.TargetEngine) objects_.TargetEngine->Initialize();
  if (objects_.TransferManager) objects_.TransferManager->ReadOptions();
  enginesInitialized_ = true;
  ShowWindow(GetDlgItem(hwnd_, IDC_INIT_PANEL), SW_HIDE);
  SetCursor(previous);
  ShowPage(kSourcePage);
  ShowStatus("");
}

// Pushes the views' input into the engines and the manager; called before page switches, imports
// and writing a configuration, so each sees the current input.
void TfrmImporterMainForm::ApplyViews() {
  if (objects_.SourceEngine) objects_.SourceEngine->ApplyViewToEngine();
  if (objects_.TargetEngine) objects_.TargetEngine->ApplyViewToEngine();
  if (objects_.TransferManager) objects_.TransferManager->ApplyViewToManager();
}

void TfrmImporterMainForm::ShowPage(int page) {
  if (!enginesInitialized_) {
    // Before initialization a tab click snaps back to page_.
    TabCtrl_SetCurSel(tabs_, page_);
    return;
  }
  ApplyViews();
  page_ = page;
  TabCtrl_SetCurSel(tabs_, page);
  for (int p = kSourcePage; p <= kParameterPage; ++p)
    if (HWND w = PageWindow(p)) ShowWindow(w, p == page && !panelShown_ ? SW_SHOW : SW_HIDE);
  if (page == kSourcePage && sourceView_) sourceView_->ShowHandler();
  if (page == kTargetPage && targetView_) targetView_->ShowHandler();
}

void TfrmImporterMainForm::EnableCommands(bool enable) {
  HMENU menu = GetMenu(hwnd_);
  // Positions 0 and 1 are the first two top-level menus.
  EnableMenuItem(menu, 0, MF_BYPOSITION | (enable ? MF_ENABLED : MF_GRAYED));
  EnableMenuItem(menu, 1, MF_BYPOSITION | (enable ? MF_ENABLED : MF_GRAYED));
  DrawMenuBar(hwnd_);
  EnableWindow(GetDlgItem(hwnd_, IDC_BTN_IMPORT), enable);
  EnableWindow(GetDlgItem(hwnd_, IDC_BTN_CLOSE), enable);
}

// Does nothing when already shown; ResetDisplay clears the panel for the new run. Focus goes to
// Cancel, or to the log under NoAbort, where the button is hidden.
void TfrmImporterMainForm::ShowProgressPanel() {
  if (panelShown_) return;
  panelShown_ = true;
  Progress.ResetDisplay();
  Progress.SetButton(false);
  ShowWindow(tabs_, SW_HIDE);
  EnableWindow(tabs_, FALSE);
  for (int p = kSourcePage; p <= kParameterPage; ++p)
    if (HWND w = PageWindow(p)) {
      ShowWindow(w, SW_HIDE);
      EnableWindow(w, FALSE);
    }
  EnableCommands(false);
  ShowWindow(Progress.Handle(), SW_SHOW);
  EnableWindow(Progress.Handle(), TRUE);
  SetFocus(Progress.NoAbort ? GetDlgItem(Progress.Handle(), IDC_EVENT_LOG) : GetDlgItem(Progress.Handle(), IDCANCEL));
}

void TfrmImporterMainForm::EndProgressPanel() {
  // Runs only after the run has ended. Import stays disabled and the menus grey; only Close is
  // enabled and Back restores the pages, which NoWait does at once.
  if (!panelShown_ || running_) return;
  Progress.SetButton(true);
  EnableWindow(GetDlgItem(hwnd_, IDC_BTN_CLOSE), TRUE);
  if (objects_.TransferManager && objects_.TransferManager->NoWait) RestorePages();
}

void TfrmImporterMainForm::RestorePages() {
  panelShown_ = false;
  ShowWindow(Progress.Handle(), SW_HIDE);
  EnableWindow(Progress.Handle(), FALSE);
  Progress.SetButton(false);
  ShowWindow(tabs_, SW_SHOW);
  EnableWindow(tabs_, TRUE);
  for (int p = kSourcePage; p <= kParameterPage; ++p)
    if (HWND w = PageWindow(p)) EnableWindow(w, TRUE);
  EnableCommands(true);
  // The target's table list is refreshed, since the import may have changed it.
  if (targetView_) targetView_->RefreshTables();
  ShowPage(page_);
  SetFocus(GetDlgItem(hwnd_, IDC_BTN_IMPORT));
}

void TfrmImporterMainForm::RunReport(const std::function<void()>* f, bool posted) {
  // An exception from f still reaches SetEvent, so the thread waiting in OnUi is released; sent
  // calls signal nothing because the sender already waits inside SendMessageW.
  try {
    (*f)();
  } catch (...) {
  }
  if (posted && reportDone_) SetEvent(reportDone_.get());
}

bool TfrmImporterMainForm::CommitFolders() {
  // Both folders are committed, each in its own statement; the result is true when either one
  // changed.
  bool source = sourceView_ && sourceView_->CommitFolder();
  bool target = targetView_ && targetView_->CommitFolder();
  return source || target;
}

void TfrmImporterMainForm::Import() {
  if (!AllObjects() || running_ || panelShown_ || !enginesInitialized_) return;
  // An import works on the folders shown: a folder still being typed is opened first, and the user sees
  // its tables before importing from it.
  if (CommitFolders()) {
    ShowStatus("Der Ordner wurde gewechselt: bitte die Tabellenauswahl prüfen und erneut importieren.");
    return;
  }
  HCURSOR previous = SetCursor(LoadCursorW(nullptr, IDC_WAIT));
  ApplyViews();
  // Read before ShowProgressPanel, whose button and focus depend on it.
  Progress.NoAbort = NxiCommandLine().GetBoolean("noabort");
  ShowProgressPanel();
  // Set before the thread starts, so WM_CLOSE and a second Import are refused from this point.
  running_ = true;
  SetCursor(previous);
  TNxiTransferManager* manager = objects_.TransferManager.get();
  TNxiNexusEngine* target = objects_.TargetEngine.get();
  HWND window = hwnd_;
  try {
    // The thread gets raw pointers; kRunEnded and the destructor join it before the form and the
    // objects go away.
    worker_ = std::thread([this, manager, target, window] {
      // The thread's barrier: an error that escapes the run is logged, stored and shown.
      std::string error = RunInteractiveImport(*manager);
      try {
        // Flushed on the worker, the thread that wrote the run's events.
        target->FlushEvents();
      } catch (...) {
      }
      if (!error.empty())
        OnUi([&] { MessageBoxW(window, W(error).c_str(), W(kProgramShortName).c_str(), MB_OK | MB_ICONERROR); });
      PostMessageW(window, kRunEnded, 0, 0);
    });
  } catch (...) {
    // If the thread cannot be started, running_ is cleared so EndProgressPanel can offer Back.
    running_ = false;
    EndProgressPanel();
  }
}

// The file dialog of the configuration commands; "" when the user cancels.
std::wstring AskFileName(HWND owner, bool save) {
  wchar_t path[MAX_PATH * 4] = {};
  // Each '|' becomes NUL; the last one together with the string's own terminator gives the double
  // NUL that ends the filter list.
  std::wstring filter = L"Parameterdateien (*.txt;*.par)|*.txt;*.par|Alle Dateien (*.*)|*.*|";
  for (auto& c : filter)
    if (c == L'|') c = L'\0';
  OPENFILENAMEW ofn{};
  ofn.lStructSize = sizeof ofn;
  ofn.hwndOwner = owner;
  ofn.lpstrFilter = filter.c_str();
  ofn.lpstrFile = path;
  // nMaxFile counts characters, not bytes.
  ofn.nMaxFile = static_cast<DWORD>(sizeof path / sizeof path[0]);
  // "txt" is appended when the user types a name without extension.
  ofn.lpstrDefExt = L"txt";
  if (save) {
    ofn.lpstrTitle = L"Save Parameters as File";
    ofn.Flags = OFN_OVERWRITEPROMPT | OFN_PATHMUSTEXIST | OFN_NOCHANGEDIR;
    return GetSaveFileNameW(&ofn) ? path : L"";
  }
  ofn.Flags = OFN_FILEMUSTEXIST | OFN_NOCHANGEDIR;
  return GetOpenFileNameW(&ofn) ? path : L"";
}

void TfrmImporterMainForm::WriteConfiguration() {
  // The configuration needs the manager and both engines.
  if (!objects_.TransferManager || !objects_.SourceEngine || !objects_.TargetEngine) return;
  std::wstring path = AskFileName(hwnd_, true);
  if (path.empty()) return;
  // The views are applied first, so the file holds what they currently show.
  ApplyViews();
  std::string text = ConfigurationFileText(ConfigurationLines(objects_));
  bool ok = false;
  {
    platform::win32::Handle file(
        CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    DWORD written = 0;
    // A short write counts as failure as well.
    ok = file && WriteFile(file.get(), text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
         written == text.size();
  }  // closed before the message: the user may look at the file while it shows
  if (!ok) {
    std::string message = "Die Datei \"" + U(path) + "\" konnte nicht geschrieben werden.";
    MessageBoxW(hwnd_, W(message).c_str(), W(kProgramShortName).c_str(), MB_OK | MB_ICONERROR);
  }
}

void TfrmImporterMainForm::ReadConfiguration() {
  if (!objects_.TransferManager || !objects_.SourceEngine || !objects_.TargetEngine) return;
  std::wstring path = AskFileName(hwnd_, false);
  if (path.empty()) return;
  HCURSOR previous = SetCursor(LoadCursorW(nullptr, IDC_WAIT));
  ReadConfigurationFile(objects_, NxiCommandLine(), U(path));
  SetCursor(previous);
  ShowStatus("");
  // The current page is shown again after reading.
  ShowPage(page_);
}

void TfrmImporterMainForm::About() {
  AboutText t;
  t.caption = std::string("About ") + kProgramShortName;
  t.name = kProgramTitle;
  // One version line per engine, the source engine's first.
  if (objects_.SourceEngine) t.version += objects_.SourceEngine->GetVersionText() + "\r\n";
  if (objects_.TargetEngine) t.version += objects_.TargetEngine->GetVersionText();
  // Modal, so &t stays valid for the whole call.
  DialogBoxParamW(instance_, MAKEINTRESOURCEW(IDD_ABOUT), hwnd_, &AboutProc, reinterpret_cast<LPARAM>(&t));
}

void TfrmImporterMainForm::HelpContents() {
  if (GetFileAttributesW(W(helpFile_).c_str()) == INVALID_FILE_ATTRIBUTES) {
    std::string message = "Die Hilfedatei \"" + helpFile_ + "\" wurde nicht gefunden.";
    MessageBoxW(hwnd_, W(message).c_str(), W(kProgramShortName).c_str(), MB_OK | MB_ICONINFORMATION);
    return;
  }
  ShellExecuteW(hwnd_, L"open", W(helpFile_).c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}

void TfrmImporterMainForm::SaveSettings() {
  WINDOWPLACEMENT wp{};
  wp.length = sizeof wp;
  if (GetWindowPlacement(hwnd_, &wp)) {
    // rcNormalPosition holds the restored position even while the window is maximized or
    // minimized; IsZoomed decides maximized as well.
    int state = wp.showCmd == SW_SHOWMAXIMIZED ? wsMaximized : IsIconic(hwnd_) ? wsMinimized : wsNormal;
    if (IsZoomed(hwnd_)) state = wsMaximized;
    const RECT& r = wp.rcNormalPosition;
    config_.StoreWindow(r.left, r.top, r.right, r.bottom, state);
  }
  config_.SaveSettings(platform::Current());
}

}  // namespace

// Returns false when the dialog cannot be created; otherwise returns after the loop ends, and the
// form's destructor joins any worker that remains.
bool RunMainWindow(HINSTANCE instance, TNxiConverterObjects& objects) {
  TfrmImporterMainForm form(instance, objects);
  if (!form.Create()) return false;
  form.Run();
  return true;
}

}  // namespace qv::converter::win
