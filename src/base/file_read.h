// Reading a whole file in blocks, for the digests over files (CRC-32, SHA-256, the version resource).
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "base/status.h"

namespace qv::base {

// Reads the file at `path` (UTF-8) from start to end in blocks of 64 KiB and hands each block to `block`.
// kNotFound when the file does not exist, kIoError when it cannot be opened or read.
Status ReadFileBlocks(const std::string& path, const std::function<void(const unsigned char*, size_t)>& block);

}  // namespace qv::base
