// Password verifier of a table: PBKDF2-HMAC-SHA256 over the password with a random salt. The password
// itself is never stored.
#pragma once

#include <string>

#include "base/status.h"

namespace qv::ts::internal {

struct PasswordVerifier {
  std::string kdf;  // "PBKDF2-SHA256"
  int iterations = 0;
  std::string salt;  // 16 random bytes
  std::string hash;  // 32 bytes
};

constexpr int kPasswordIterations = 20000;

Result<PasswordVerifier> MakeVerifier(const std::string& password);
// True when the password matches (constant-time comparison). False also for an unknown kdf.
bool CheckPassword(const std::string& password, const PasswordVerifier& v);

}  // namespace qv::ts::internal
