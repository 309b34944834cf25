// CRC-32 as used by zlib and ZIP: reflected polynomial 0xEDB88320, register preset 0xFFFFFFFF, final
// complement. Crc32Of("abc") == 0x352441C2; the CRC of no bytes is 0.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/status.h"

namespace qv::base {

// Streaming form: feed any number of Update calls, then read Value (may be read at any time).
class Crc32 {
 public:
  void Update(const void* data, size_t size);
  void Update(std::string_view bytes) { Update(bytes.data(), bytes.size()); }
  uint32_t Value() const { return ~reg_; }
  void Reset() { reg_ = 0xFFFFFFFFu; }

 private:
  uint32_t reg_ = 0xFFFFFFFFu;
};

uint32_t Crc32Of(const void* data, size_t size);
// CRC of the text's bytes as they are (callers pass ANSI bytes where the stored checksum is of ANSI text).
uint32_t Crc32Of(std::string_view bytes);

// CRC of a whole file (UTF-8 path), read sequentially in large blocks. Fails with kNotFound / kIoError.
Result<uint32_t> Crc32OfFile(const std::string& path);

}  // namespace qv::base
