// Registry helpers with defaults. Key paths start with a backslash ("\Software\Morvane"); every helper
// opens the key, does its work and closes it again. None of them throws.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace qv::runtime {

using platform::RegRoot;

// The value's string, or `def` when the key or value is missing (or the value is no string).
std::string ReadRegString(const std::string& key, const std::string& name, const std::string& def, RegRoot root);
// ReadRegString with an empty default; a non-empty result ends with a backslash.
std::string ReadRegPath(const std::string& key, const std::string& name, RegRoot root);
// Opens (creating) the key; writes `text` unless the stored value equals it exactly. False only when the
// key could not be opened.
bool WriteRegStringIfChanged(const std::string& key, const std::string& name, const std::string& text, RegRoot root);
// The DWORD value, or `def` when missing or of another type.
int32_t ReadRegInteger(const std::string& key, const std::string& name, int32_t def, RegRoot root);
// Opens (creating) the key and writes a DWORD; true when the key was opened.
bool WriteRegInteger(const std::string& key, const std::string& name, int32_t value, RegRoot root);
// Opens (creating) the key and deletes the value if present: the delete's result, else the open's.
bool DeleteRegValue(const std::string& key, const std::string& name, RegRoot root);
// Deletes the key with all subkeys.
bool DeleteRegKey(const std::string& key, RegRoot root);
// Under HKEY_LOCAL_MACHINE: clears `list`, appends "name=text" per value of the key (DWORDs in decimal),
// deletes the key afterwards when `delete_after`. False when `list` is null or the key cannot be opened.
bool ReadRegValues(const std::string& key, std::vector<std::string>* list, bool delete_after);

}  // namespace qv::runtime
