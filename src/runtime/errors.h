// Exceptions of the shared runtime. Operations that "raise" a German message throw EMVError; the programs
// catch at their window procedures, thread entries and WinMain and show ExceptionText().
#pragma once

#include <stdexcept>
#include <string>

namespace qv::runtime {

class EMVError : public std::runtime_error {
 public:
  explicit EMVError(const std::string& message) : std::runtime_error(message) {}
};

// The silent abort: ends an operation without a message (ExceptionText() is empty for it).
class EAbort : public std::exception {
 public:
  const char* what() const noexcept override { return ""; }
};

// The message of the exception being handled: empty when none is being handled or it is EAbort; the
// what() text of a standard exception; for any other object a general description (at most 1024 chars).
std::string ExceptionText();

}  // namespace qv::runtime
