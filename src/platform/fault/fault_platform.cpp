/*
 * Implements the fault sweep decorator. FailCall and KillAtCall reset the counter and log, then
 * arm one call number. BeforeCall counts and logs each call that can fail and injects the fault
 * when the count reaches that number. In kill mode CopyFileTo first leaves a half-written target.
 */
#include "platform/fault/fault_platform.h"

namespace qv::platform {

void FaultPlatform::FailCall(int n, int code) {
  Reset();
  mode_ = Mode::kFail;
  at_ = n;
  code_ = code;
}

void FaultPlatform::KillAtCall(int n) {
  Reset();
  mode_ = Mode::kKill;
  at_ = n;
}

void FaultPlatform::Reset() {
  mode_ = Mode::kNone;
  at_ = 0;
  calls_ = 0;
  log_.clear();
}

Status FaultPlatform::BeforeCall(const char* op, const std::string& subject, bool can_fail) {
  if (!can_fail) return Status::Ok();
  ++calls_;
  std::string what = std::string(op) + " " + subject;
  log_.push_back(what);
  if (calls_ != at_) return Status::Ok();
  if (mode_ == Mode::kKill) throw Killed{calls_, what};
  if (mode_ == Mode::kFail) return WindowsError(static_cast<uint32_t>(code_), what + ": injected failure");
  return Status::Ok();
}

Status FaultPlatform::CopyFileTo(const std::string& from, const std::string& to, bool overwrite) {
  // calls_ + 1 is the number the coming BeforeCall gives this copy. The half write goes through
  // inner() directly, so it is neither counted nor logged.
  if (mode_ == Mode::kKill && calls_ + 1 == at_) {
    auto data = inner().ReadWholeFile(from);
    if (data.ok()) (void)inner().WriteWholeFile(to, data->substr(0, data->size() / 2));
  }
  return ForwardingPlatform::CopyFileTo(from, to, overwrite);
}

}  // namespace qv::platform
