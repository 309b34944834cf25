// Records appended to the running executable (format: exerec/exerec.md), the hand-over to the remover
// that deletes the uninstaller after it has ended, and the start-up protocol by which a copy named
// "temp0a0.exe" replaces the executable it was copied from.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qv::uninstaller::exemod {

using Bytes = std::vector<std::uint8_t>;

// ImageBytes: the complete file of the running executable, read on first use (shared read, no handle
// kept). Empty when it cannot be read.
const Bytes& LoadImage();
// The data of record `name` (any letter case) in the running executable; nothing when absent.
std::optional<Bytes> ReadRecord(const std::string& name);
// When `bytes` is not empty: makes the executable's folder the current folder, then creates or replaces
// `file_name` with exactly `bytes`. Returns whether the file was written.
bool SaveBytes(const Bytes& bytes, const std::wstring& file_name);
// ReadRecord, then SaveBytes when the record is not empty.
bool ExtractRecord(const std::string& name, const std::wstring& file_name);

enum class RemoverStart { kStarted, kNoRecords, kFailed };
// Writes the remover into the temporary folder and starts it with the quoted path of this executable and
// the quoted `app_title`. kNoRecords when the executable carries no records (byte 2 is 0x50); kFailed
// when the remover could not be written or started (the caller shows the message).
RemoverStart StartRemover(const std::wstring& app_title);

// The start-up protocol; runs before anything else. Returns true when this process must end at once
// (it was the "temp0a0.exe" copy and has handed over). Deletion retries end when the file is gone or
// after `retry_limit_ms`.
bool RunStartupProtocol(int retry_limit_ms = 10000);

}  // namespace qv::uninstaller::exemod
