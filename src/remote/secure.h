// Secured transport: a key derived from the shared password with PBKDF2-SHA256, a fresh session key per
// connection (HMAC-SHA256 over both sides' random nonces) and AES-256-GCM frames whose nonce carries the
// direction and a frame counter, so that a replayed, reordered, dropped or altered frame fails to open.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/status.h"

namespace qv::secure {

enum SecureCode : int {
  kBadKey = 20201,       // a frame did not authenticate (wrong key, or the frame was altered/replayed)
  kCryptoError = 20202,  // the crypto library failed
};

constexpr uint32_t kDefaultIterations = 50000;
constexpr size_t kTagSize = 16;

// Random bytes from the crypto library's nonce generator.
std::string RandomBytes(size_t n);
std::string Hex(std::string_view bytes);
bool Unhex(std::string_view hex, std::string* out);

// The password's derived key as the settings file keeps it:
// "$qvkdf$pbkdf2-sha256$<iterations>$<salt hex>$<key hex>".
struct StoredKey {
  std::string salt;  // 16 bytes
  uint32_t iterations = 0;
  std::string key;  // 32 bytes
};
// Derives a key from a password with a fresh salt.
Result<StoredKey> DeriveNewKey(std::string_view password, uint32_t iterations = kDefaultIterations);
// Derives the key for a known salt (the client does this with the salt the server sends).
Result<std::string> DeriveKey(std::string_view password, std::string_view salt, uint32_t iterations);
std::string FormatStoredKey(const StoredKey& k);
// Whether text is a stored key (and not a clear password); parses it.
bool ParseStoredKey(std::string_view text, StoredKey* out);

// Session key of one connection.
Result<std::string> SessionKey(std::string_view key, std::string_view client_nonce, std::string_view server_nonce);

// Seals and opens the frames of one connection in one direction each. Not thread-safe.
class FrameCipher {
 public:
  ~FrameCipher();
  FrameCipher(const FrameCipher&) = delete;
  FrameCipher& operator=(const FrameCipher&) = delete;
  // is_server decides which direction seals and which opens.
  static Result<std::unique_ptr<FrameCipher>> Create(std::string_view session_key, bool is_server);
  // Encrypts the next outgoing frame: ciphertext followed by the 16-byte tag.
  Result<std::string> Seal(std::string_view plain);
  // Decrypts the next incoming frame; kBadKey when it does not authenticate as the expected next frame.
  Result<std::string> Open(std::string_view sealed);

 private:
  FrameCipher() = default;
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace qv::secure
