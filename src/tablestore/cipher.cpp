/*
 * Encrypts table files with libgcrypt. A random 32-byte data key encrypts each page with
 * AES-256-GCM. That key is itself sealed under a key derived from the password with PBKDF2-SHA256
 * and stored in a fixed-size header. NewFileKeys creates a fresh header and key, ParseCipherHeader
 * validates a header read from disk, and UnlockFile recovers the data key from a parsed header.
 * PageCipher then keeps one GCM handle on that key and seals or opens pages whose reserved tail
 * carries the nonce and tag.
 */
#include "tablestore/cipher.h"

#include <gcrypt.h>

#include <cstdio>
#include <cstring>
#include <filesystem>

#include "base/crypto_init.h"
#include "base/file_read.h"
#include "tablestore/internal.h"
#include "tablestore/password.h"

namespace qv::ts::internal {

namespace {

// Header fields (little-endian), FORMAT.md "Encrypted tables".
constexpr size_t kOffVersion = 8, kOffHeaderSize = 12, kOffPageSize = 16, kOffReserve = 20, kOffCipher = 24,
                 kOffKdf = 28, kOffIterations = 32, kOffSalt = 36, kOffWrapNonce = 52, kOffWrappedKey = 64,
                 kOffWrapTag = 96;
// These are the highest header version, cipher code and KDF code understood here; larger values
// are reported as a newer format.
constexpr uint32_t kHeaderVersion = 1, kCipherAesGcm = 1, kKdfPbkdf2Sha256 = 1;
// Iteration counts above this bound are rejected as corrupt.
constexpr uint32_t kMaxIterations = 10000000;

// Reads a little-endian 32-bit value; the caller must ensure that off + 4 does not exceed
// b.size().
uint32_t Get32(std::string_view b, size_t off) {
  return static_cast<uint32_t>(static_cast<unsigned char>(b[off])) |
         static_cast<uint32_t>(static_cast<unsigned char>(b[off + 1])) << 8 |
         static_cast<uint32_t>(static_cast<unsigned char>(b[off + 2])) << 16 |
         static_cast<uint32_t>(static_cast<unsigned char>(b[off + 3])) << 24;
}

// b must already be large enough; the bytes are stored lowest first.
void Put32(std::string* b, size_t off, uint32_t v) {
  for (int i = 0; i < 4; ++i) (*b)[off + static_cast<size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

// Accepts powers of two from 512 to 65536: n & (n - 1) clears the lowest set bit, e.g. 4096 & 4095
// == 0, but 3072 & 3071 != 0.
bool GoodPageSize(uint32_t n) { return n >= 512 && n <= 65536 && (n & (n - 1)) == 0; }

// AES-256-GCM in one call; decrypting checks the tag. Returns false on any failure.
bool Gcm(bool encrypt, const std::string& key, const std::string& nonce, std::string_view ad, const char* in, char* out,
         size_t n, char* tag) {
  // A fresh handle is opened and closed on every call, so calls share no state.
  gcry_cipher_hd_t h = nullptr;
  if (gcry_cipher_open(&h, GCRY_CIPHER_AES256, GCRY_CIPHER_MODE_GCM, 0) != 0) return false;
  bool ok = gcry_cipher_setkey(h, key.data(), key.size()) == 0 &&
            gcry_cipher_setiv(h, nonce.data(), nonce.size()) == 0 &&
            gcry_cipher_authenticate(h, ad.data(), ad.size()) == 0;
  // The tag is written when encrypting and compared when decrypting, kPageTagSize bytes either
  // way.
  if (ok && encrypt)
    ok = gcry_cipher_encrypt(h, out, n, in, n) == 0 && gcry_cipher_gettag(h, tag, kPageTagSize) == 0;
  else if (ok)
    ok = gcry_cipher_decrypt(h, out, n, in, n) == 0 && gcry_cipher_checktag(h, tag, kPageTagSize) == 0;
  gcry_cipher_close(h);
  return ok;
}

bool DeriveKek(const std::string& password, const std::string& salt, uint32_t iterations, std::string* kek) {
  // 32 bytes, the key length of AES-256.
  kek->assign(32, '\0');
  return gcry_kdf_derive(password.data(), password.size(), GCRY_KDF_PBKDF2, GCRY_MD_SHA256, salt.data(), salt.size(),
                         iterations, kek->size(), &(*kek)[0]) == 0;
}

}  // namespace

bool LooksEncrypted(std::string_view first_bytes) {
  // Input shorter than 8 bytes never counts as encrypted.
  return first_bytes.size() >= 8 && std::memcmp(first_bytes.data(), kCipherMagic, 8) == 0;
}

Result<CipherHeader> ParseCipherHeader(std::string_view b, const std::string& table) {
  auto corrupt = [&](const std::string& what) {
    return Result<CipherHeader>::Error(
        kCorrupt, "Tabelle " + Q(table) + ": Dateikopf der Verschlüsselung beschädigt (" + what + ")");
  };
  if (b.size() < static_cast<size_t>(kCipherHeaderSize) || !LooksEncrypted(b)) return corrupt("zu kurz");
  uint32_t version = Get32(b, kOffVersion);
  // Codes above the known ones are tested before the exact checks, so a file from a newer program
  // gets kNewerFormat instead of a corruption error; a version below the known one passes here and
  // fails at the next check.
  if (version > kHeaderVersion || Get32(b, kOffCipher) > kCipherAesGcm || Get32(b, kOffKdf) > kKdfPbkdf2Sha256)
    return Result<CipherHeader>::Error(
        kNewerFormat,
        "Tabelle " + Q(table) +
            " ist mit einem neueren Verfahren verschlüsselt. Bitte eine neuere Programmversion verwenden.");
  if (version != kHeaderVersion) return corrupt("Version");
  if (Get32(b, kOffHeaderSize) != static_cast<uint32_t>(kCipherHeaderSize)) return corrupt("Kopfgröße");
  CipherHeader h;
  h.page_size = Get32(b, kOffPageSize);
  if (!GoodPageSize(h.page_size)) return corrupt("Seitengröße");
  if (Get32(b, kOffReserve) != static_cast<uint32_t>(kPageReserve)) return corrupt("Reservebereich");
  if (Get32(b, kOffCipher) != kCipherAesGcm || Get32(b, kOffKdf) != kKdfPbkdf2Sha256) return corrupt("Verfahren");
  h.iterations = Get32(b, kOffIterations);
  if (h.iterations < 1 || h.iterations > kMaxIterations) return corrupt("Iterationen");
  // Every byte between kCipherHeaderUsed and kCipherHeaderSize must be zero; any other value is
  // treated as damage.
  for (size_t i = kCipherHeaderUsed; i < static_cast<size_t>(kCipherHeaderSize); ++i)
    if (b[i] != 0) return corrupt("unbekannte Angaben");
  h.salt.assign(b.substr(kOffSalt, 16));
  h.wrap_nonce.assign(b.substr(kOffWrapNonce, kPageNonceSize));
  h.wrapped_key.assign(b.substr(kOffWrappedKey, 32));
  h.wrap_tag.assign(b.substr(kOffWrapTag, kPageTagSize));
  // raw keeps the used part of the header, whose bytes before the wrapped key later act as
  // associated data when the key is unwrapped.
  h.raw.assign(b.substr(0, kCipherHeaderUsed));
  return h;
}

Result<std::shared_ptr<const FileKeys>> NewFileKeys(const std::string& password, uint32_t page_size) {
  using R = Result<std::shared_ptr<const FileKeys>>;
  base::EnsureCryptoReady();
  // An empty password or a page size rejected by GoodPageSize both end here.
  if (password.empty() || !GoodPageSize(page_size))
    return R::Error(kInvalidArgument, "Verschlüsselung ohne Passwort nicht möglich");
  auto keys = std::make_shared<FileKeys>();
  keys->page_size = page_size;
  keys->data_key.assign(32, '\0');
  // The data key comes from the strong random pool, and salt and nonce come from gcry_create_nonce
  // below.
  gcry_randomize(&keys->data_key[0], keys->data_key.size(), GCRY_STRONG_RANDOM);
  std::string& h = keys->header;
  h.assign(static_cast<size_t>(kCipherHeaderSize), '\0');
  std::memcpy(&h[0], kCipherMagic, 8);
  Put32(&h, kOffVersion, kHeaderVersion);
  Put32(&h, kOffHeaderSize, static_cast<uint32_t>(kCipherHeaderSize));
  Put32(&h, kOffPageSize, page_size);
  Put32(&h, kOffReserve, static_cast<uint32_t>(kPageReserve));
  Put32(&h, kOffCipher, kCipherAesGcm);
  Put32(&h, kOffKdf, kKdfPbkdf2Sha256);
  Put32(&h, kOffIterations, static_cast<uint32_t>(kPasswordIterations));
  std::string salt(16, '\0'), nonce(kPageNonceSize, '\0');
  gcry_create_nonce(&salt[0], salt.size());
  gcry_create_nonce(&nonce[0], nonce.size());
  std::memcpy(&h[kOffSalt], salt.data(), salt.size());
  std::memcpy(&h[kOffWrapNonce], nonce.data(), nonce.size());
  std::string kek;
  // Wrapping authenticates every header byte before the wrapped key, including salt, nonce and
  // iteration count. If any of these changes, UnlockFile fails.
  if (!DeriveKek(password, salt, static_cast<uint32_t>(kPasswordIterations), &kek) ||
      !Gcm(true, kek, nonce, std::string_view(h).substr(0, kOffWrappedKey), keys->data_key.data(), &h[kOffWrappedKey],
           32, &h[kOffWrapTag]))
    return R::Error(kInternal, "Schlüssel für die Verschlüsselung konnte nicht erzeugt werden");
  return std::shared_ptr<const FileKeys>(std::move(keys));
}

Result<std::shared_ptr<const FileKeys>> UnlockFile(const CipherHeader& header, const std::string& password,
                                                   const std::string& table) {
  using R = Result<std::shared_ptr<const FileKeys>>;
  base::EnsureCryptoReady();
  // An empty password is reported as a bad password, not as an invalid argument.
  if (password.empty())
    return R::Error(kBadPassword, "Tabelle " + Q(table) +
                                      " ist verschlüsselt und durch ein Passwort geschützt; es wurde keines angegeben");
  std::string kek;
  if (!DeriveKek(password, header.salt, header.iterations, &kek))
    return R::Error(kInternal, "Tabelle " + Q(table) + ": Schlüssel konnte nicht berechnet werden");
  auto keys = std::make_shared<FileKeys>();
  keys->page_size = header.page_size;
  keys->data_key.assign(32, '\0');
  // The tag is copied because Gcm takes a non-const tag pointer.
  std::string tag = header.wrap_tag;
  // A failed GCM tag check cannot tell a wrong password from a damaged header, hence the combined
  // message.
  if (!Gcm(false, kek, header.wrap_nonce, std::string_view(header.raw).substr(0, kOffWrappedKey),
           header.wrapped_key.data(), &keys->data_key[0], 32, &tag[0]))
    return R::Error(kBadPassword, "Falsches Passwort für Tabelle " + Q(table) + " (oder ihr Dateikopf ist beschädigt)");
  keys->header = header.raw;
  // The header is padded back to kCipherHeaderSize with zeros, which is the tail ParseCipherHeader
  // requires.
  keys->header.resize(static_cast<size_t>(kCipherHeaderSize), '\0');
  return std::shared_ptr<const FileKeys>(std::move(keys));
}

// Returns fewer than n bytes for a shorter file, and an empty string when the file cannot be
// opened.
std::string ReadFileStart(const std::string& path, size_t n) {
  std::FILE* f = base::OpenFile(path, "rb");
  if (!f) return std::string();
  std::string out(n, '\0');
  size_t got = std::fread(&out[0], 1, n, f);
  std::fclose(f);
  out.resize(got);
  return out;
}

PageCipher::PageCipher(const FileKeys& keys) {
  base::EnsureCryptoReady();
  gcry_cipher_hd_t h = nullptr;
  // If opening or keying fails, handle_ is not set. Seal and Open return false whenever handle_ is
  // null.
  if (gcry_cipher_open(&h, GCRY_CIPHER_AES256, GCRY_CIPHER_MODE_GCM, 0) != 0) return;
  if (gcry_cipher_setkey(h, keys.data_key.data(), keys.data_key.size()) != 0) {
    gcry_cipher_close(h);
    return;
  }
  handle_ = h;
}

PageCipher::~PageCipher() {
  if (handle_) gcry_cipher_close(static_cast<gcry_cipher_hd_t>(handle_));
}

namespace {
// Associated data of a page: "QV", the kind, a zero byte and the page number (little-endian).
void PageAd(unsigned char ad[8], char kind, uint32_t pgno) {
  ad[0] = 'Q';
  ad[1] = 'V';
  ad[2] = static_cast<unsigned char>(kind);
  ad[3] = 0;
  for (int i = 0; i < 4; ++i) ad[4 + i] = static_cast<unsigned char>((pgno >> (8 * i)) & 0xFF);
}
}  // namespace

// Encrypts the first size - kPageReserve bytes from in into out, then writes a fresh nonce and the
// tag into out's reserve. Because kind and page number are in the associated data, a page moved to
// another number or kind fails to open.
bool PageCipher::Seal(const unsigned char* in, unsigned char* out, size_t size, Kind kind, uint32_t pgno) {
  if (!handle_ || size <= static_cast<size_t>(kPageReserve)) return false;
  auto h = static_cast<gcry_cipher_hd_t>(handle_);
  const size_t n = size - kPageReserve;
  unsigned char ad[8];
  PageAd(ad, kind, pgno);
  // Each seal draws a new nonce, because the same key serves every page.
  gcry_create_nonce(out + n, kPageNonceSize);
  return gcry_cipher_setiv(h, out + n, kPageNonceSize) == 0 && gcry_cipher_authenticate(h, ad, sizeof ad) == 0 &&
         gcry_cipher_encrypt(h, out, n, in, n) == 0 &&
         gcry_cipher_gettag(h, out + n + kPageNonceSize, kPageTagSize) == 0;
}

// Decrypts in place (the null input tells libgcrypt to use page itself) with the nonce and tag
// taken from the reserve.
bool PageCipher::Open(unsigned char* page, size_t size, Kind kind, uint32_t pgno) {
  if (!handle_ || size <= static_cast<size_t>(kPageReserve)) return false;
  auto h = static_cast<gcry_cipher_hd_t>(handle_);
  const size_t n = size - kPageReserve;
  unsigned char ad[8];
  PageAd(ad, kind, pgno);
  bool ok = gcry_cipher_setiv(h, page + n, kPageNonceSize) == 0 && gcry_cipher_authenticate(h, ad, sizeof ad) == 0 &&
            gcry_cipher_decrypt(h, page, n, nullptr, 0) == 0 &&
            gcry_cipher_checktag(h, page + n + kPageNonceSize, kPageTagSize) == 0;
  // On failure the whole page is zeroed, so no unauthenticated plaintext is left behind; on
  // success only the reserve is cleared.
  if (!ok)
    std::memset(page, 0, size);
  else
    std::memset(page + n, 0, kPageReserve);
  return ok;
}

}  // namespace qv::ts::internal
