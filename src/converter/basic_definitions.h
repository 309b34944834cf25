// Shared definitions of the converter: event kinds, the display hook through which every object reports,
// and the base class of the engines, the structure converter, the data mover and the transfer manager.
#pragma once

#include <cstdint>
#include <string>

namespace qv::converter {

enum TNxiEventKind : std::uint8_t { ekInformation = 0, ekWarning = 1, ekError = 2, ekStatistics = 3 };

// "Information", "Warning", "Error", "Statistics"; "" for other kinds.
const char* EventKindName(std::uint8_t kind);

// Where a run reports to: the batch progress display, the main window or a console.
class TNxiDisplayHook {
 public:
  virtual ~TNxiDisplayHook() = default;
  virtual bool IsAborted() = 0;
  virtual void ResetAbort() = 0;
  virtual void RecordProgress(long long current, long long total) = 0;
  virtual void BeginRun() = 0;
  virtual void EndRun() = 0;
  virtual void ShowStatus(const std::string& text) = 0;
  virtual bool AskYesNo(const std::string& text) = 0;
  virtual void ShowEventLog() = 0;
  virtual void LogEvent(std::uint8_t kind, const std::string& text) = 0;
  virtual void TableProgress(const std::string& source, const std::string& target, long long total,
                             long long index) = 0;
};

// Base of the long-lived converter objects. Forwards every report to the hook; without a hook nothing
// happens and the questions answer false.
class TNxiBasicObject {
 public:
  virtual ~TNxiBasicObject() = default;

  void SetDisplayHook(TNxiDisplayHook* hook) { DisplayHook = hook; }
  TNxiDisplayHook* GetDisplayHook() const { return DisplayHook; }

  bool IsAborted() { return DisplayHook && DisplayHook->IsAborted(); }
  void ResetAbort() {
    if (DisplayHook) DisplayHook->ResetAbort();
  }
  void RecordProgress(long long current, long long total) {
    if (DisplayHook) DisplayHook->RecordProgress(current, total);
  }
  void ShowStatus(const std::string& text) {
    if (DisplayHook) DisplayHook->ShowStatus(text);
  }
  bool AskYesNo(const std::string& text) { return DisplayHook && DisplayHook->AskYesNo(text); }
  void ShowEventLog() {
    if (DisplayHook) DisplayHook->ShowEventLog();
  }
  void LogEvent(std::uint8_t kind, const std::string& text) {
    if (DisplayHook) DisplayHook->LogEvent(kind, text);
  }
  void TableProgress(const std::string& source, const std::string& target, long long total, long long index) {
    if (DisplayHook) DisplayHook->TableProgress(source, target, total, index);
  }

 protected:
  TNxiDisplayHook* DisplayHook = nullptr;  // not owned
};

}  // namespace qv::converter
