#include "base/crc32.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <vector>

#include "base/encoding.h"

namespace qv::base {
namespace {

// Slicing-by-16 tables; table[0] is the classic byte-wise table.
struct Tables {
  uint32_t t[16][256];
  Tables() {
    for (uint32_t n = 0; n < 256; ++n) {
      uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[0][n] = c;
    }
    for (uint32_t n = 0; n < 256; ++n) {
      for (int s = 1; s < 16; ++s) t[s][n] = (t[s - 1][n] >> 8) ^ t[0][t[s - 1][n] & 0xFF];
    }
  }
};

const Tables& GetTables() {
  static const Tables tables;
  return tables;
}

}  // namespace

void Crc32::Update(const void* data, size_t size) {
  const auto& t = GetTables().t;
  const unsigned char* p = static_cast<const unsigned char*>(data);
  uint32_t c = reg_;
  auto word = [](const unsigned char* q) {
    return uint32_t(q[0]) | uint32_t(q[1]) << 8 | uint32_t(q[2]) << 16 | uint32_t(q[3]) << 24;
  };
  while (size >= 16) {
    uint32_t a = c ^ word(p), b = word(p + 4), d = word(p + 8), e = word(p + 12);
    c = t[15][a & 0xFF] ^ t[14][(a >> 8) & 0xFF] ^ t[13][(a >> 16) & 0xFF] ^ t[12][a >> 24] ^
        t[11][b & 0xFF] ^ t[10][(b >> 8) & 0xFF] ^ t[9][(b >> 16) & 0xFF] ^ t[8][b >> 24] ^
        t[7][d & 0xFF] ^ t[6][(d >> 8) & 0xFF] ^ t[5][(d >> 16) & 0xFF] ^ t[4][d >> 24] ^
        t[3][e & 0xFF] ^ t[2][(e >> 8) & 0xFF] ^ t[1][(e >> 16) & 0xFF] ^ t[0][e >> 24];
    p += 16;
    size -= 16;
  }
  while (size--) c = t[0][(c ^ *p++) & 0xFF] ^ (c >> 8);
  reg_ = c;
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
