// The progress dialog of a transfer run ("Übertragung") and the display hook of automatic mode.
#pragma once

#include <windows.h>

#include <memory>
#include <string>

#include "converter/basic_definitions.h"
#include "converter/progress_model.h"
#include "platform/win32/handles.h"

namespace qv::converter {

// TdlgImportProgress: a modeless dialog that mirrors a TNxiProgressModel. Progress reports repaint it and
// process pending window messages, which is how the cancel button is heard during a run.
class TdlgImportProgress {
 public:
  // noAbort: the cancel button stays hidden during the run.
  TdlgImportProgress(HINSTANCE instance, bool noAbort);
  ~TdlgImportProgress();
  TdlgImportProgress(const TdlgImportProgress&) = delete;
  TdlgImportProgress& operator=(const TdlgImportProgress&) = delete;

  TNxiProgressModel Model;
  HWND Handle() const { return hwnd_; }

  void Show();
  void Hide();
  void ResetDisplay();
  void RecordProgress(long long current, long long total);
  void TableProgress(const std::string& source, const std::string& target, long long total, long long index);
  void ShowInfo(const std::string& text);
  bool AskYesNo(const std::string& text);
  void ShowEventLog();
  void LogEvent(std::uint8_t kind, const std::string& text);
  // Turns the cancel button into the end button "Beenden"; then closes at once (noWait) or waits until the
  // user presses it.
  void EndRun(bool noWait);

 private:
  static INT_PTR CALLBACK DialogProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
  INT_PTR Handle(UINT msg, WPARAM wp, LPARAM lp);
  void Refresh();
  void Pump();

  HINSTANCE instance_;
  HWND hwnd_ = nullptr;
  platform::win32::Font bold_;
  bool noAbort_;
  bool ended_ = false;
  bool closed_ = false;
  bool questionOpen_ = false;  // the cancel question is open
  size_t logShown_ = 0;
};

// TEventLogDlg ("Ereignisprotokoll"): shows `text` modally until "&weiter" is pressed.
void ShowEventLogDialog(HINSTANCE instance, HWND owner, const std::string& text);

// TNxiBatchDisplay: the display hook of automatic mode, over one progress dialog.
class TNxiBatchDisplay : public TNxiDisplayHook {
 public:
  TNxiBatchDisplay(HINSTANCE instance, bool noAbort, bool noWait);

  TdlgImportProgress* Dialog() { return dialog_.get(); }
  // The model that receives the events: the dialog's, or one of its own when the dialog could not be
  // created (the events still reach the event table then).
  TNxiProgressModel& EventModel() { return dialog_ ? dialog_->Model : fallback_; }

  bool IsAborted() override { return dialog_ && dialog_->Model.CancelRequested; }
  // The display lives for one run, and a Yes to the cancel question holds for the rest of it: the data mover
  // resets at the start of every table's copy, which would forget a Yes given while a table was being
  // created or emptied. No withdraws the request.
  void ResetAbort() override {}
  void RecordProgress(long long current, long long total) override {
    if (dialog_) dialog_->RecordProgress(current, total);
  }
  void BeginRun() override {
    if (dialog_) dialog_->Show();
  }
  void EndRun() override {
    if (dialog_) dialog_->EndRun(noWait_);
  }
  void ShowStatus(const std::string& text) override {
    if (dialog_) dialog_->ShowInfo(text);
  }
  bool AskYesNo(const std::string& text) override { return dialog_ && dialog_->AskYesNo(text); }
  void ShowEventLog() override {
    if (dialog_) dialog_->ShowEventLog();
  }
  void LogEvent(std::uint8_t kind, const std::string& text) override {
    if (dialog_)
      dialog_->LogEvent(kind, text);
    else
      fallback_.LogEvent(kind, text, NowAsDateTime());
  }
  void TableProgress(const std::string& source, const std::string& target, long long total, long long index) override {
    if (dialog_)
      dialog_->TableProgress(source, target, total, index);
    else
      fallback_.TableProgress(source, target, total, index);
  }

 private:
  std::unique_ptr<TdlgImportProgress> dialog_;
  TNxiProgressModel fallback_;
  bool noWait_;
};

}  // namespace qv::converter
