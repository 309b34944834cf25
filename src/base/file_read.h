// Opening a file by its UTF-8 path, and reading a whole file in blocks, for the digests over files (CRC-32,
// SHA-256, the version resource).
#pragma once

#include <cstddef>
#include <cstdio>
#include <functional>
#include <string>

#include "base/status.h"

namespace qv::base {

// std::fopen for a UTF-8 path: on Windows through the wide-character call, so that every character of the
// path works whatever the ANSI code page. `mode` as for std::fopen ("rb", "wb", "w+b", ...). nullptr when
// the file cannot be opened (errno says why).
std::FILE* OpenFile(const std::string& path, const char* mode);

// Reads the file at `path` (UTF-8) from start to end in blocks of 64 KiB and hands each block to `block`.
// kNotFound when the file does not exist, kIoError when it cannot be opened or read.
Status ReadFileBlocks(const std::string& path, const std::function<void(const unsigned char*, size_t)>& block);

}  // namespace qv::base
