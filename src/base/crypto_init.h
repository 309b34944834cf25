// One initialisation of the crypto library (libgcrypt) for every part that uses it.
#pragma once

namespace qv::base {

// Makes libgcrypt ready for use: version check, no secure memory, initialisation finished. Safe to call
// from any thread and any number of times; does nothing when the library was already initialised.
void EnsureCryptoReady();

}  // namespace qv::base
