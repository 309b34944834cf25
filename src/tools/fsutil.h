// Small file helpers of the release tools (UTF-8 paths on every system).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "base/status.h"
#include "base/text.h"

namespace qv::tools {

inline std::filesystem::path U8(const std::string& p) { return std::filesystem::u8path(p); }
inline std::string U8Str(const std::filesystem::path& p) { return p.u8string(); }

// Whole file as bytes. kNotFound / kIoError naming the path.
Result<std::string> ReadWholeFile(const std::string& path);
// Writes the file completely (replacing it).
Status WriteWholeFile(const std::string& path, const std::string& bytes);
// Local modification time of a file.
Result<base::LocalTime> FileModificationTime(const std::string& path);
// "YYYY-MM-DD hh:mm:ss" (seconds optional) -> LocalTime; false when malformed.
bool ParseDateTime(const std::string& text, base::LocalTime* out);

}  // namespace qv::tools
