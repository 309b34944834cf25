// Content encryption of table files: the file header of an encrypted table (FORMAT.md, "Encrypted
// tables"), the key hierarchy (password -> key-encryption key -> random data key of the file) and the
// authenticated encryption of single pages.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/status.h"

namespace qv::ts::internal {

constexpr char kCipherMagic[] = "QVTBENC1";  // first 8 bytes of an encrypted table file
constexpr int kCipherHeaderSize = 4096;      // page 1 of the SQLite database starts here
constexpr int kCipherHeaderUsed = 112;       // bytes of the header that carry fields; the rest is zero
constexpr int kPageNonceSize = 12;
constexpr int kPageTagSize = 16;
constexpr int kPageReserve = kPageNonceSize + kPageTagSize;  // SQLite's reserved bytes at the end of each page
constexpr char kCipherName[] = "AES-256-GCM";

// Whether the first bytes of a file start with the header magic of an encrypted table.
bool LooksEncrypted(std::string_view first_bytes);

// The fields of an encrypted table's header.
struct CipherHeader {
  uint32_t page_size = 0;
  uint32_t iterations = 0;
  std::string salt;         // 16 bytes
  std::string wrap_nonce;   // 12 bytes
  std::string wrapped_key;  // 32 bytes
  std::string wrap_tag;     // 16 bytes
  std::string raw;          // the kCipherHeaderUsed bytes as read
};

// Parses the header of an encrypted table (outside input). Errors: kCorrupt (damaged or short header),
// kNewerFormat (a later header version or cipher).
Result<CipherHeader> ParseCipherHeader(std::string_view bytes, const std::string& table);

// The keys of one encrypted file, shared by every connection and journal of it. Immutable.
struct FileKeys {
  std::string data_key;  // 32 bytes, AES-256
  uint32_t page_size = 0;
  std::string header;  // kCipherHeaderSize bytes as they stand (or are to be written) at the file's start
};

// New keys for a file to be created: a random data key wrapped under a key derived from the password with
// a fresh salt. REQUIRES: password not empty, page_size a power of two in 512 ... 65536.
Result<std::shared_ptr<const FileKeys>> NewFileKeys(const std::string& password, uint32_t page_size);
// Unwraps the data key of a parsed header with the password: kBadPassword when it does not fit.
Result<std::shared_ptr<const FileKeys>> UnlockFile(const CipherHeader& header, const std::string& password,
                                                   const std::string& table);
// Reads the first bytes of a file (up to n): "" when it cannot be read.
std::string ReadFileStart(const std::string& path, size_t n);

// Encrypts and authenticates pages of one file. One per open file; not thread-safe.
class PageCipher {
 public:
  explicit PageCipher(const FileKeys& keys);
  ~PageCipher();
  PageCipher(const PageCipher&) = delete;
  PageCipher& operator=(const PageCipher&) = delete;
  bool ok() const { return handle_ != nullptr; }

  // Page kinds bound into the authentication: a page of the table file or its copy in the journal.
  enum Kind : char { kDatabase = 'D', kJournal = 'J' };
  // Encrypts in[0, size - kPageReserve) into out and appends nonce and tag (out[size - kPageReserve, size)).
  bool Seal(const unsigned char* in, unsigned char* out, size_t size, Kind kind, uint32_t pgno);
  // Verifies and decrypts a sealed page in place; the reserved bytes become zero. False when the page was
  // changed (or belongs to another page number, kind or file); then the whole page is zeroed.
  bool Open(unsigned char* page, size_t size, Kind kind, uint32_t pgno);

 private:
  void* handle_ = nullptr;  // gcry_cipher_hd_t
};

}  // namespace qv::ts::internal
