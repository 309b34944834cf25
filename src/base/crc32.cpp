#include "base/crc32.h"

#include <zlib.h>

#include <cerrno>
#include <cstdio>
#include <vector>

#include "base/encoding.h"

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
#ifdef _WIN32
  std::u16string w = Utf8ToUtf16(path);
  FILE* f = _wfopen(reinterpret_cast<const wchar_t*>(w.c_str()), L"rb");
#else
  FILE* f = std::fopen(path.c_str(), "rb");
#endif
  if (!f) {
    return Result<uint32_t>::Error(errno == ENOENT ? kNotFound : kIoError, "cannot open " + path);
  }
  std::vector<unsigned char> buf(64 * 1024);
  Crc32 crc;
  size_t n;
  while ((n = std::fread(buf.data(), 1, buf.size(), f)) > 0) crc.Update(buf.data(), n);
  bool failed = std::ferror(f) != 0;
  std::fclose(f);
  if (failed) return Result<uint32_t>::Error(kIoError, "read error in " + path);
  return crc.Value();
}

}  // namespace qv::base
