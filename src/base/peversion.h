// Reader of the fixed file version in the version resource of a PE file (EXE, DLL, OCX, BPL), so that
// the portable release tools compute the same version stamp as the Windows version API does.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/status.h"

namespace qv::base {

struct FixedFileVersion {
  uint32_t file_version_ms = 0;  // major << 16 | minor
  uint32_t file_version_ls = 0;  // release << 16 | build
  uint32_t product_version_ms = 0;
  uint32_t product_version_ls = 0;
  bool present = false;  // false: the image has no (readable) version resource
};

// Parses an image held in memory. Never fails: anything that is not a PE image with a well-formed
// RT_VERSION resource yields present == false and zero versions (the Windows API reports such files as
// having no version). Every offset is bounds-checked.
FixedFileVersion ReadPeVersion(std::string_view image);

// Reads the file (UTF-8 path) and parses it. kNotFound / kIoError when the file cannot be read.
Result<FixedFileVersion> ReadPeVersionFile(const std::string& path);

}  // namespace qv::base
