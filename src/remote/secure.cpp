/*
 * Derives password keys with PBKDF2-SHA256 and stores them as a prefixed text record of iteration
 * count, hex salt and hex key. A stored key and two nonces become a per-connection session key
 * through HMAC-SHA256. FrameCipher uses that session key with AES-256-GCM. Create fixes which
 * direction letter seals and which opens, and Seal and Open each build a 12-byte nonce from their
 * letter and their own counter. Each counter advances only after a successful call, so both ends
 * must seal and open frames in the same order.
 */
#include "remote/secure.h"

#include <gcrypt.h>

#include <cstring>

#include "base/crypto_init.h"

namespace qv::secure {
namespace {

// ParseStoredKey compares this head byte for byte, which tells a stored key apart from a clear
// password.
constexpr char kStoredPrefix[] = "$qvkdf$pbkdf2-sha256$";

// Wraps a libgcrypt error as kCryptoError, with the step name followed by the library's text.
Status CryptoError(const char* what, gcry_error_t e) {
  return Status(kCryptoError, std::string(what) + ": " + gcry_strerror(e));
}

}  // namespace

std::string RandomBytes(size_t n) {
  base::EnsureCryptoReady();
  std::string out(n, '\0');
  gcry_create_nonce(&out[0], n);
  return out;
}

std::string Hex(std::string_view bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    // Each byte becomes two lowercase digits, high nibble first: byte 167 gives "a7", so the
    // output is twice the input length.
    out.push_back(kDigits[c >> 4]);
    out.push_back(kDigits[c & 15]);
  }
  return out;
}

bool Unhex(std::string_view hex, std::string* out) {
  // An odd length cannot split into whole bytes, and out is left untouched.
  if (hex.size() % 2 != 0) return false;
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  // After a bad digit, out holds only the bytes decoded before it; empty input returns true with
  // an empty out.
  out->clear();
  for (size_t i = 0; i < hex.size(); i += 2) {
    int hi = nibble(hex[i]), lo = nibble(hex[i + 1]);
    if (hi < 0 || lo < 0) return false;
    out->push_back(static_cast<char>(hi * 16 + lo));
  }
  return true;
}

Result<std::string> DeriveKey(std::string_view password, std::string_view salt, uint32_t iterations) {
  base::EnsureCryptoReady();
  // Rejects counts outside 1000..10000000 and salts under 8 bytes before any work, which bounds
  // the derivation time.
  if (iterations < 1000 || iterations > 10000000 || salt.size() < 8)
    return Result<std::string>::Error(kBadKey, "Ungültige Schlüsselparameter");
  // 32 bytes is the key length ParseStoredKey requires of a stored key.
  std::string key(32, '\0');
  gcry_error_t e = gcry_kdf_derive(password.data(), password.size(), GCRY_KDF_PBKDF2, GCRY_MD_SHA256, salt.data(),
                                   salt.size(), iterations, key.size(), &key[0]);
  if (e != 0) return CryptoError("PBKDF2", e);
  return key;
}

Result<StoredKey> DeriveNewKey(std::string_view password, uint32_t iterations) {
  StoredKey k;
  // A fresh 16-byte salt per call gives the same password a different stored key each time.
  k.salt = RandomBytes(16);
  k.iterations = iterations;
  auto key = DeriveKey(password, k.salt, iterations);
  if (!key.ok()) return key.status();
  k.key = *key;
  return k;
}

std::string FormatStoredKey(const StoredKey& k) {
  // With 50000 iterations the text ends in "50000$", 32 hex digits of salt, "$" and 64 hex digits
  // of key.
  return kStoredPrefix + std::to_string(k.iterations) + "$" + Hex(k.salt) + "$" + Hex(k.key);
}

bool ParseStoredKey(std::string_view text, StoredKey* out) {
  std::string_view prefix(kStoredPrefix);
  if (text.substr(0, prefix.size()) != prefix) return false;
  text.remove_prefix(prefix.size());
  size_t a = text.find('$');
  if (a == std::string_view::npos) return false;
  size_t b = text.find('$', a + 1);
  if (b == std::string_view::npos) return false;
  std::string_view iter = text.substr(0, a);
  // At most 8 digits keeps n at or below 99999999, which fits uint32_t without overflow.
  if (iter.empty() || iter.size() > 8) return false;
  uint32_t n = 0;
  for (char c : iter) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + static_cast<uint32_t>(c - '0');
  }
  StoredKey k;
  k.iterations = n;
  if (!Unhex(text.substr(a + 1, b - a - 1), &k.salt) || !Unhex(text.substr(b + 1), &k.key)) return false;
  // out is written only when salt, key length and iteration count all pass.
  if (k.salt.size() < 8 || k.key.size() != 32 || n < 1000) return false;
  *out = k;
  return true;
}

Result<std::string> SessionKey(std::string_view key, std::string_view client_nonce, std::string_view server_nonce) {
  base::EnsureCryptoReady();
  gcry_md_hd_t md;
  // HMAC mode makes the key set below the MAC key, so the result depends on the stored key as well
  // as both nonces.
  gcry_error_t e = gcry_md_open(&md, GCRY_MD_SHA256, GCRY_MD_FLAG_HMAC);
  if (e != 0) return CryptoError("HMAC", e);
  e = gcry_md_setkey(md, key.data(), key.size());
  // The handle is already open and must be closed before the error is returned.
  if (e != 0) {
    gcry_md_close(md);
    return CryptoError("HMAC", e);
  }
  static const char kLabel[] = "QVDB session key";
  // sizeof counts the label's terminating zero byte, so that byte is part of the MAC input on both
  // sides.
  gcry_md_write(md, kLabel, sizeof kLabel);
  gcry_md_write(md, client_nonce.data(), client_nonce.size());
  gcry_md_write(md, server_nonce.data(), server_nonce.size());
  // The digest is copied out before gcry_md_close, because the buffer that gcry_md_read returns
  // belongs to the handle.
  std::string out(reinterpret_cast<const char*>(gcry_md_read(md, GCRY_MD_SHA256)), 32);
  gcry_md_close(md);
  return out;
}

struct FrameCipher::Impl {
  gcry_cipher_hd_t hd = nullptr;
  uint64_t send_seq = 0;
  uint64_t recv_seq = 0;
  char send_dir = 0;
  char recv_dir = 0;

  // Byte 0 holds the direction letter, bytes 1 to 3 are zero, and bytes 4 to 11 hold seq least
  // significant byte first: seq 258 gives out[4] = 2 and out[5] = 1.
  void Nonce(char dir, uint64_t seq, unsigned char out[12]) {
    std::memset(out, 0, 12);
    out[0] = static_cast<unsigned char>(dir);
    for (int i = 0; i < 8; ++i) out[4 + i] = static_cast<unsigned char>(seq >> (8 * i));
  }
};

FrameCipher::~FrameCipher() {
  if (impl_ && impl_->hd) gcry_cipher_close(impl_->hd);
}

Result<std::unique_ptr<FrameCipher>> FrameCipher::Create(std::string_view session_key, bool is_server) {
  base::EnsureCryptoReady();
  std::unique_ptr<FrameCipher> c(new FrameCipher());
  c->impl_ = std::make_unique<Impl>();
  gcry_error_t e = gcry_cipher_open(&c->impl_->hd, GCRY_CIPHER_AES256, GCRY_CIPHER_MODE_GCM, 0);
  // If either step fails, returning drops c, whose destructor closes any handle already opened.
  if (e == 0) e = gcry_cipher_setkey(c->impl_->hd, session_key.data(), session_key.size());
  if (e != 0) return CryptoError("AES-GCM", e);
  // The server seals with 'S' and opens 'C', and the client does the reverse, so the two
  // directions never share a nonce under one key.
  c->impl_->send_dir = is_server ? 'S' : 'C';
  c->impl_->recv_dir = is_server ? 'C' : 'S';
  return Result<std::unique_ptr<FrameCipher>>(std::move(c));
}

Result<std::string> FrameCipher::Seal(std::string_view plain) {
  Impl& m = *impl_;
  unsigned char nonce[12];
  m.Nonce(m.send_dir, m.send_seq, nonce);
  std::string out(plain.size() + kTagSize, '\0');
  // The reset clears the previous frame's state, so the new IV and tag begin a fresh GCM message.
  gcry_error_t e = gcry_cipher_reset(m.hd);
  if (e == 0) e = gcry_cipher_setiv(m.hd, nonce, sizeof nonce);
  if (e == 0) e = gcry_cipher_encrypt(m.hd, &out[0], plain.size(), plain.data(), plain.size());
  // The tag follows the ciphertext: a 10-byte payload seals to 26 bytes.
  if (e == 0) e = gcry_cipher_gettag(m.hd, &out[plain.size()], kTagSize);
  if (e != 0) return CryptoError("AES-GCM", e);
  ++m.send_seq;
  return out;
}

Result<std::string> FrameCipher::Open(std::string_view sealed) {
  Impl& m = *impl_;
  // Exactly 16 bytes is a sealed empty payload; anything shorter cannot be a frame.
  if (sealed.size() < kTagSize) return Result<std::string>::Error(kBadKey, "Verschlüsselte Nachricht zu kurz");
  size_t n = sealed.size() - kTagSize;
  unsigned char nonce[12];
  m.Nonce(m.recv_dir, m.recv_seq, nonce);
  std::string out(n, '\0');
  gcry_error_t e = gcry_cipher_reset(m.hd);
  if (e == 0) e = gcry_cipher_setiv(m.hd, nonce, sizeof nonce);
  if (e == 0) e = gcry_cipher_decrypt(m.hd, n ? &out[0] : nullptr, n, sealed.data(), n);
  if (e != 0) return CryptoError("AES-GCM", e);
  // A frame sealed with another key, direction or counter fails here, and its decrypted bytes are
  // discarded.
  if (gcry_cipher_checktag(m.hd, sealed.data() + n, kTagSize) != 0)
    return Result<std::string>::Error(kBadKey, "Verschlüsselte Nachricht nicht echt (falscher Schlüssel?)");
  // A rejected frame does not advance recv_seq, so the next call still expects the same counter.
  ++m.recv_seq;
  return out;
}

}  // namespace qv::secure
