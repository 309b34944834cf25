// A platform decorator for fault sweeps: it forwards to another platform, counts the calls that can fail
// (those returning a Status or a Result) and makes one of them fail, or stops the caller there as a
// killed process would stop: call n throws Killed before it reaches the platform, so nothing after it
// happens. One run without a fault gives the number of calls (calls()).
#pragma once

#include <string>
#include <vector>

#include "platform/forwarding_platform.h"

namespace qv::platform {

class FaultPlatform : public ForwardingPlatform {
 public:
  // What call n throws in kill mode.
  struct Killed {
    int call;
    std::string operation;  // "ReplaceFile C:\a|C:\b"
  };

  explicit FaultPlatform(Platform& inner) : ForwardingPlatform(inner) {}

  // Counting starts again at 0; call n (1 = the next one) fails once with the Windows error `code`.
  void FailCall(int n, int code = kErrAccessDenied);
  // Counting starts again at 0; call n throws Killed. A copy killed that way (CopyFileTo) has written
  // the first half of the file to the target first, as a process killed in the middle of a copy leaves it.
  void KillAtCall(int n);
  // Counting starts again at 0 with no fault.
  void Reset();
  int calls() const { return calls_; }
  // The operations counted since the last reset ("op subject"), in order.
  const std::vector<std::string>& log() const { return log_; }

 protected:
  Status BeforeCall(const char* op, const std::string& subject, bool can_fail) override;

 public:
  Status CopyFileTo(const std::string& from, const std::string& to, bool overwrite) override;

 private:
  enum class Mode { kNone, kFail, kKill };
  Mode mode_ = Mode::kNone;
  int at_ = 0;
  int code_ = 0;
  int calls_ = 0;
  std::vector<std::string> log_;
};

}  // namespace qv::platform
