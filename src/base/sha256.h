// SHA-256 (libgcrypt): the strong hash the installation keeps of what it wrote.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/status.h"

namespace qv::base {

// Incremental SHA-256.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  void Update(const void* data, size_t size);
  void Update(std::string_view data) { Update(data.data(), data.size()); }
  // The digest as 64 lower-case hex digits; the object is finished afterwards.
  std::string HexDigest();

 private:
  void* handle_ = nullptr;
};

// The digest of `data` as 64 lower-case hex digits.
std::string Sha256Hex(std::string_view data);

// The digest of a whole file (UTF-8 path), read in blocks. kNotFound / kIoError.
Result<std::string> Sha256OfFile(const std::string& path);

// CRC-32 and SHA-256 of a whole file, both from one reading. kNotFound / kIoError.
struct FileDigests {
  uint32_t crc32 = 0;
  std::string sha256;  // 64 lower-case hex digits
};
Result<FileDigests> DigestsOfFile(const std::string& path);

}  // namespace qv::base
