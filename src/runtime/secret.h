// A text that holds a secret (the administrator password): kept only in memory and overwritten when it
// is replaced, cleared or destroyed. Never log, show or store its contents.
#pragma once

#include <string>

namespace qv::runtime {

// Overwrites the bytes in a way the compiler cannot drop.
void WipeBytes(void* data, size_t size);

class SecretString {
 public:
  SecretString() = default;
  explicit SecretString(std::string value) : value_(std::move(value)) {}
  SecretString(const SecretString&) = delete;
  SecretString& operator=(const SecretString&) = delete;
  ~SecretString() { Clear(); }

  // Takes the value and wipes the caller's copy.
  void Assign(std::string& value) {
    Clear();
    value_.swap(value);
    WipeBytes(&value[0], value.size());
    value.clear();
  }
  void Clear() {
    if (!value_.empty()) WipeBytes(&value_[0], value_.size());
    value_.clear();
    value_.shrink_to_fit();
  }
  const std::string& Reveal() const { return value_; }
  bool empty() const { return value_.empty(); }

 private:
  std::string value_;
};

}  // namespace qv::runtime
