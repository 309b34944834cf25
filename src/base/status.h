// Result objects used at every library boundary: libraries return a Status (or a Result<T>) carrying a
// code and a message and never throw across their public interface.
#pragma once

#include <optional>
#include <string>
#include <utility>

namespace qv {

// General codes. Libraries may use their own codes above 1000 (the table store uses the codes its callers
// know: 9729 key violation, 10036 not found, 11278 refused, 12039 outdated, 15522 plug-in off).
enum StatusCode : int {
  kOk = 0,
  kNotFound = 1,
  kIoError = 2,
  kCorrupt = 3,
  kInvalidArgument = 4,
  kUnsupported = 5,
  kAccessDenied = 6,
  kCancelled = 7,
  kBusy = 8,
  kInternal = 9,
  kExists = 10,
  kDiskFull = 11,
};

class Status {
 public:
  Status() = default;  // success
  Status(int code, std::string message) : code_(code), message_(std::move(message)) {}

  static Status Ok() { return Status(); }
  static Status Error(int code, std::string message) { return Status(code, std::move(message)); }

  bool ok() const { return code_ == kOk; }
  int code() const { return code_; }
  const std::string& message() const { return message_; }
  // "message (code n)" for logs and dialogs; "OK" for success.
  std::string ToString() const { return ok() ? std::string("OK") : message_ + " (code " + std::to_string(code_) + ")"; }

 private:
  int code_ = kOk;
  std::string message_;
};

// A value or the Status that explains why there is none.
template <class T>
class Result {
 public:
  Result(T value) : value_(std::move(value)) {}          // NOLINT: implicit by design
  Result(Status status) : status_(std::move(status)) {}  // NOLINT: REQUIRES: !status.ok()
  static Result Error(int code, std::string message) { return Result(Status(code, std::move(message))); }

  bool ok() const { return status_.ok(); }
  const Status& status() const { return status_; }
  T& value() { return *value_; }
  const T& value() const { return *value_; }
  T& operator*() { return *value_; }
  const T& operator*() const { return *value_; }
  T* operator->() { return &*value_; }
  const T* operator->() const { return &*value_; }

 private:
  Status status_;
  std::optional<T> value_;
};

}  // namespace qv
