#include "base/crc32.h"

#include <zlib.h>

#include "base/file_read.h"

namespace qv::base {

// zlib's crc32 takes and returns the finished value (it complements before and after), so the register
// is complemented around each call. Blocks are cut to what its length type holds.
void Crc32::Update(const void* data, size_t size) {
  const Bytef* p = static_cast<const Bytef*>(data);
  uLong value = ~reg_;
  while (size > 0) {
    uInt n = size > (1u << 30) ? (1u << 30) : static_cast<uInt>(size);
    value = crc32(value, p, n);
    p += n;
    size -= n;
  }
  reg_ = ~static_cast<uint32_t>(value);
}

uint32_t Crc32Of(const void* data, size_t size) {
  Crc32 crc;
  crc.Update(data, size);
  return crc.Value();
}

uint32_t Crc32Of(std::string_view bytes) { return Crc32Of(bytes.data(), bytes.size()); }

Result<uint32_t> Crc32OfFile(const std::string& path) {
  Crc32 crc;
  Status s = ReadFileBlocks(path, [&](const unsigned char* data, size_t size) { crc.Update(data, size); });
  if (!s.ok()) return s;
  return crc.Value();
}

}  // namespace qv::base
