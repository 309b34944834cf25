// Result objects used at every library boundary: libraries return a Status (or a Result<T>) carrying a
// code and a message and never throw across their public interface.
//
// One code space for the whole suite:
//   0            success
//   1 ..   99    the general codes below; the operating-system interface (src/platform) and the runtime
//                report every failure with one of them and keep the Windows error code beside it
//                (os_error())
//   1101 .. 1199 FlashFiler 2 library (src/ff2/value.h)
//   1201 .. 1299 executable records (src/exerec/exerec.h)
//   1301 .. 1399 ZIP layer (src/zip/zip.h)
//   9729, 10036, 11278, 12039, 15522  the table store's codes its callers know (src/tablestore/errors.h)
//   13001 .. 13099 the table store's own codes (src/tablestore/errors.h)
//   20001 .. 20099 database server sockets (src/remote/socket.h)
//   20101 .. 20199 database server wire protocol (src/remote/wire.h)
//   20201 .. 20299 database server secured transport (src/remote/secure.h)
//   30301 .. 30399 update database (src/updatedb/updatedb.h)
//   30401 .. 30499 the wizard's server connection (src/wizard/net/connection.h)
// A new library takes a free range and adds it here.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace qv {

// General codes.
enum StatusCode : int {
  kOk = 0,
  kNotFound = 1,
  kIoError = 2,
  kCorrupt = 3,  // also: data of the wrong kind (a registry value that is no string or no DWORD)
  kInvalidArgument = 4,
  kUnsupported = 5,
  kAccessDenied = 6,
  kCancelled = 7,
  kBusy = 8,  // in use by another program (a sharing violation, a locked file)
  kInternal = 9,
  kExists = 10,
  kDiskFull = 11,
};

class Status {
 public:
  Status() = default;  // success
  // `os_error`: the Windows error code the failure came from (0: none).
  Status(int code, std::string message, uint32_t os_error = 0)
      : code_(code), os_error_(os_error), message_(std::move(message)) {}

  static Status Ok() { return Status(); }
  static Status Error(int code, std::string message, uint32_t os_error = 0) {
    return Status(code, std::move(message), os_error);
  }

  bool ok() const { return code_ == kOk; }
  int code() const { return code_; }
  uint32_t os_error() const { return os_error_; }
  const std::string& message() const { return message_; }

  bool IsNotFound() const { return code_ == kNotFound; }
  bool IsAccessDenied() const { return code_ == kAccessDenied; }
  bool IsExists() const { return code_ == kExists; }
  bool IsDiskFull() const { return code_ == kDiskFull; }
  bool IsBusy() const { return code_ == kBusy; }
  bool IsCorrupt() const { return code_ == kCorrupt; }
  bool IsInvalidArgument() const { return code_ == kInvalidArgument; }
  bool IsUnsupported() const { return code_ == kUnsupported; }
  bool IsCancelled() const { return code_ == kCancelled; }

  // The same failure (code and system error) with another message, e.g. one that names what was being done.
  Status WithMessage(std::string message) const { return Status(code_, std::move(message), os_error_); }

  // "message (code n)" or "message (code n, Windows error m)" for logs and dialogs; "OK" for success.
  std::string ToString() const {
    if (ok()) return "OK";
    std::string s = message_ + " (code " + std::to_string(code_);
    if (os_error_ != 0) s += ", Windows error " + std::to_string(os_error_);
    return s + ")";
  }

 private:
  int code_ = kOk;
  uint32_t os_error_ = 0;
  std::string message_;
};

// A value or the Status that explains why there is none.
template <class T>
class Result {
 public:
  Result(T value) : value_(std::move(value)) {}          // NOLINT: implicit by design
  Result(Status status) : status_(std::move(status)) {}  // NOLINT: REQUIRES: !status.ok()
  static Result Error(int code, std::string message, uint32_t os_error = 0) {
    return Result(Status(code, std::move(message), os_error));
  }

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

// Returns the Status of `expr` from the calling function when it is not ok.
#define QV_RETURN_IF_ERROR(expr)             \
  do {                                       \
    ::qv::Status qv_status_ = (expr);        \
    if (!qv_status_.ok()) return qv_status_; \
  } while (0)

// `lhs = value of the Result expr`, or returns its Status from the calling function when it is not ok.
// Declares a variable: QV_ASSIGN_OR_RETURN(std::string text, p.ReadWholeFile(path));
#define QV_ASSIGN_OR_RETURN(lhs, expr) QV_ASSIGN_OR_RETURN_IMPL_(QV_STATUS_CONCAT_(qv_result_, __LINE__), lhs, expr)
#define QV_ASSIGN_OR_RETURN_IMPL_(tmp, lhs, expr) \
  auto tmp = (expr);                              \
  if (!tmp.ok()) return tmp.status();             \
  lhs = std::move(tmp.value())
#define QV_STATUS_CONCAT_(a, b) QV_STATUS_CONCAT_INNER_(a, b)
#define QV_STATUS_CONCAT_INNER_(a, b) a##b
