// One-file ZIP archives as the installation archives and service packs carry them: every "Data" blob is
// a ZIP archive that holds exactly one file under its own file name, compressed with deflate.
//
// Paths are UTF-8 (converted to UTF-16 at the file API on Windows). Nothing here throws; every failure
// comes back as a Status whose message names the file and what went wrong.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/status.h"

namespace qv::zip {

using Bytes = std::vector<std::uint8_t>;

// Status codes of this library (besides the general ones of base/status.h).
enum : int {
  kEntryNotFound = 1301,    // the archive holds no entry named like the target
  kUnsafeEntryName = 1302,  // an entry name would leave the target folder (path, "..", drive, absolute)
};

// Reads `source_path` in chunks and returns a ZIP archive holding it as the single entry `entry_name`
// (empty: the file name of `source_path`), compressed with deflate at the default level. The entry's
// modification time is `dos_time` (packed DOS date << 16 | DOS time) when given, else the file's.
// REQUIRES: entry_name, when given, is a plain file name (IsPlainFileName).
Result<Bytes> ZipFileToBytes(const std::string& source_path, const std::string& entry_name = "",
                             std::optional<std::uint32_t> dos_time = std::nullopt);

// As ZipFileToBytes, written to `zip_path` (created or replaced).
Status ZipFileToFile(const std::string& source_path, const std::string& zip_path, const std::string& entry_name = "",
                     std::optional<std::uint32_t> dos_time = std::nullopt);

// Extracts the entry named like the file name of `target_path` (letter case ignored when there is no
// exact match) from the ZIP archive `zip_path` to `target_path`, streaming. The target's folder must
// exist. The data goes to a temporary file beside the target first and replaces the target only when
// it was extracted completely with a correct CRC, so a failure never leaves a half-written target.
// Entries whose names carry a folder part, "..", a drive letter or an absolute path are never
// extracted: when such an entry is the only one named like the target, the result is kUnsafeEntryName.
Status UnzipEntry(const std::string& zip_path, const std::string& target_path);

// As UnzipEntry, reading the archive from memory (a "Data" blob).
Status UnzipEntryFromBytes(const void* data, std::size_t size, const std::string& target_path);

// Name, uncompressed size and CRC-32 of each entry of an archive in memory (for tools and tests).
struct EntryInfo {
  std::string name;
  std::uint64_t size = 0;
  std::uint32_t crc = 0;
  std::uint16_t method = 0;  // 8 = deflate, 0 = stored
};
Result<std::vector<EntryInfo>> ListEntries(const void* data, std::size_t size);

// True for a name that stays inside a folder: not empty, not "." or "..", no "/", "\" or ":", no
// control character, not ending in a blank or a point (Windows would strip those).
bool IsPlainFileName(const std::string& name);

}  // namespace qv::zip
