/*
 * Makes and checks password verifiers: PBKDF2-SHA256 over the password and a salt gives a 32-byte
 * hash. MakeVerifier draws a fresh 16-byte salt and uses kPasswordIterations. CheckPassword
 * derives again with the stored salt and iteration count and compares the result with the stored
 * hash.
 */
#include "tablestore/password.h"

#include <gcrypt.h>

#include "base/crypto_init.h"
#include "tablestore/internal.h"

namespace qv::ts::internal {

namespace {

bool Derive(const std::string& password, const std::string& salt, int iterations, std::string* out) {
  base::EnsureCryptoReady();
  // The output length passed to the KDF is out->size(), so every hash is 32 bytes.
  out->assign(32, '\0');
  gcry_error_t e = gcry_kdf_derive(password.data(), password.size(), GCRY_KDF_PBKDF2, GCRY_MD_SHA256, salt.data(),
                                   salt.size(), static_cast<unsigned long>(iterations), out->size(), &(*out)[0]);
  return e == 0;
}

}  // namespace

Result<PasswordVerifier> MakeVerifier(const std::string& password) {
  base::EnsureCryptoReady();
  PasswordVerifier v;
  v.kdf = "PBKDF2-SHA256";
  v.iterations = kPasswordIterations;
  v.salt.assign(16, '\0');
  // libgcrypt's nonce generator fills the salt with random bytes, so two verifiers of the same
  // password differ.
  gcry_create_nonce(&v.salt[0], v.salt.size());
  if (!Derive(password, v.salt, v.iterations, &v.hash))
    return Result<PasswordVerifier>::Error(kInternal, "Passwort-Prüfwert konnte nicht berechnet werden");
  return v;
}

bool CheckPassword(const std::string& password, const PasswordVerifier& v) {
  // Verifiers from another KDF or with values out of range fail before any derivation; the bound
  // caps the work a stored iteration count can demand.
  if (v.kdf != "PBKDF2-SHA256" || v.iterations < 1 || v.iterations > 10000000 || v.salt.empty() || v.hash.size() != 32)
    return false;
  std::string h;
  if (!Derive(password, v.salt, v.iterations, &h)) return false;
  unsigned char diff = 0;
  // All 32 bytes are compared even after a mismatch, so the time taken does not depend on where
  // the first difference lies.
  for (size_t i = 0; i < h.size(); ++i) diff |= static_cast<unsigned char>(h[i] ^ v.hash[i]);
  return diff == 0;
}

}  // namespace qv::ts::internal
