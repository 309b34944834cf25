#include "base/sha256.h"

#include <gcrypt.h>

#include <cerrno>
#include <cstdio>
#include <vector>

#include "base/crypto_init.h"
#include "base/encoding.h"

namespace qv::base {

Sha256::Sha256() {
  EnsureCryptoReady();
  gcry_md_hd_t h = nullptr;
  if (gcry_md_open(&h, GCRY_MD_SHA256, 0) == 0) handle_ = h;
}

Sha256::~Sha256() {
  if (handle_) gcry_md_close(static_cast<gcry_md_hd_t>(handle_));
}

void Sha256::Update(const void* data, size_t size) {
  if (handle_ && size) gcry_md_write(static_cast<gcry_md_hd_t>(handle_), data, size);
}

std::string Sha256::HexDigest() {
  if (!handle_) return std::string();
  const unsigned char* d = gcry_md_read(static_cast<gcry_md_hd_t>(handle_), GCRY_MD_SHA256);
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (int i = 0; d && i < 32; ++i) {
    out += kHex[d[i] >> 4];
    out += kHex[d[i] & 15];
  }
  return out;
}

std::string Sha256Hex(std::string_view data) {
  Sha256 h;
  h.Update(data);
  return h.HexDigest();
}

Result<std::string> Sha256OfFile(const std::string& path) {
#ifdef _WIN32
  std::u16string w = Utf8ToUtf16(path);
  FILE* f = _wfopen(reinterpret_cast<const wchar_t*>(w.c_str()), L"rb");
#else
  FILE* f = std::fopen(path.c_str(), "rb");
#endif
  if (!f) return Result<std::string>::Error(errno == ENOENT ? kNotFound : kIoError, "cannot open " + path);
  std::vector<unsigned char> buf(64 * 1024);
  Sha256 h;
  size_t n;
  while ((n = std::fread(buf.data(), 1, buf.size(), f)) > 0) h.Update(buf.data(), n);
  bool failed = std::ferror(f) != 0;
  std::fclose(f);
  if (failed) return Result<std::string>::Error(kIoError, "read error in " + path);
  return h.HexDigest();
}

}  // namespace qv::base
