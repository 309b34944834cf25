/*
 * Runs libgcrypt's start-up sequence at most once per process, through std::call_once, and skips
 * it if other code already finished the initialisation.
 */
#include "base/crypto_init.h"

#include <gcrypt.h>

#include <mutex>

namespace qv::base {

void EnsureCryptoReady() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (gcry_control(GCRYCTL_INITIALIZATION_FINISHED_P)) return;
    // The version check must come first, before the control calls that follow it.
    gcry_check_version(nullptr);
    gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
    gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
  });
}

}  // namespace qv::base
