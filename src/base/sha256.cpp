/*
 * Wraps a libgcrypt SHA-256 context behind an opaque pointer. The helpers feed data through
 * Update, either from a string or block by block from ReadFileBlocks, and finish with HexDigest.
 * DigestsOfFile hands each block to both a CRC-32 and a SHA-256, so the file is read once.
 */
#include "base/sha256.h"

#include <gcrypt.h>

#include "base/crc32.h"
#include "base/crypto_init.h"
#include "base/file_read.h"

namespace qv::base {

Sha256::Sha256() {
  EnsureCryptoReady();
  gcry_md_hd_t h = nullptr;
  // If opening fails, handle_ stays null: Update then does nothing and HexDigest returns an empty
  // string.
  if (gcry_md_open(&h, GCRY_MD_SHA256, 0) == 0) handle_ = h;
}

Sha256::~Sha256() {
  if (handle_) gcry_md_close(static_cast<gcry_md_hd_t>(handle_));
}

void Sha256::Update(const void* data, size_t size) {
  // Zero-length writes are skipped.
  if (handle_ && size) gcry_md_write(static_cast<gcry_md_hd_t>(handle_), data, size);
}

std::string Sha256::HexDigest() {
  if (!handle_) return std::string();
  // gcry_md_read finalizes the context; the 32 digest bytes are then printed high nibble first.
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
  Sha256 h;
  Status s = ReadFileBlocks(path, [&](const unsigned char* data, size_t size) { h.Update(data, size); });
  if (!s.ok()) return s;
  return h.HexDigest();
}

Result<FileDigests> DigestsOfFile(const std::string& path) {
  Crc32 crc;
  Sha256 h;
  Status s = ReadFileBlocks(path, [&](const unsigned char* data, size_t size) {
    crc.Update(data, size);
    h.Update(data, size);
  });
  if (!s.ok()) return s;
  return FileDigests{crc.Value(), h.HexDigest()};
}

}  // namespace qv::base
