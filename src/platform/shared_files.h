// Shared-file counters: one DWORD per file below HKLM "\SOFTWARE\Microsoft\Windows\CurrentVersion\SharedDLLs"
// counts the installations that use the file. The counting rules live here once; the registry access
// is a SharedFileCounterStore, given directly by a Platform or by the installation work's journaled host.
#pragma once

#include <cstdint>
#include <string>

#include "platform/platform.h"

namespace qv::platform {

// The key of the counters (below HKEY_LOCAL_MACHINE).
inline constexpr char kSharedFilesKey[] = "\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\SharedDLLs";

// The registry operations the counters need, all on kSharedFilesKey.
class SharedFileCounterStore {
 public:
  enum class Found { kNone, kCounter, kOtherType };

  virtual ~SharedFileCounterStore() = default;
  virtual bool KeyExists() = 0;
  // Creates the key when missing; false when that is not possible.
  virtual bool EnsureKey() = 0;
  // The value for file: kCounter (with *counter set) for a DWORD, kOtherType for any other value.
  virtual Found Read(const std::string& file, uint32_t* counter) = 0;
  virtual bool Write(const std::string& file, uint32_t counter) = 0;
  virtual bool Remove(const std::string& file) = 0;
};

// Increments the counter of file (a missing one, or a value of another type, counts as 0); false when
// the key cannot be created or the value cannot be written.
bool AddSharedFileRef(SharedFileCounterStore& store, const std::string& file);
// Decrements; true when no installation uses the file any more: there is no key or no value, or the
// counter drops below 1 and its value is deleted. A value that is no DWORD was written by someone else:
// it is left alone and the file counts as in use (false).
bool ReleaseSharedFileRef(SharedFileCounterStore& store, const std::string& file);

// The same directly on a Platform's registry.
bool AddSharedFileRef(Platform& platform, const std::string& file);
bool ReleaseSharedFileRef(Platform& platform, const std::string& file);

}  // namespace qv::platform
