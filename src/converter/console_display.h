// Display hook of the native command-line build: every event in the log's three-line layout on standard
// output, questions answered "no", cancel by a flag (set from a signal handler).
#pragma once

#include <atomic>
#include <ostream>

#include "converter/basic_definitions.h"
#include "converter/progress_model.h"

namespace qv::converter {

class TNxiConsoleDisplay : public TNxiDisplayHook {
 public:
  TNxiConsoleDisplay(std::ostream& out, std::atomic<bool>* cancel) : out_(out), cancel_(cancel) {}

  TNxiProgressModel Model;

  bool IsAborted() override { return Model.CancelRequested || (cancel_ && *cancel_); }
  void ResetAbort() override {
    Model.CancelRequested = false;
    if (cancel_) *cancel_ = false;
  }
  void RecordProgress(long long current, long long total) override { Model.RecordProgress(current, total); }
  void BeginRun() override {}
  void EndRun() override;
  void ShowStatus(const std::string& text) override;
  bool AskYesNo(const std::string& text) override;
  void ShowEventLog() override { Model.LogShown = true; }
  void LogEvent(std::uint8_t kind, const std::string& text) override;
  void TableProgress(const std::string& source, const std::string& target, long long total, long long index) override;

 private:
  std::ostream& out_;
  std::atomic<bool>* cancel_;
  size_t printed_ = 0;
};

}  // namespace qv::converter
