/*
 * Counts the installations that share a file through a SharedFileCounterStore. Adding ensures the
 * key and writes the old counter plus one; releasing reads the counter, lowers it, and either
 * writes it back or deletes the value. PlatformCounterStore binds each store operation to
 * HKEY_LOCAL_MACHINE and kSharedFilesKey on a Platform, so the Platform overloads only wrap the
 * store versions.
 */
#include "platform/shared_files.h"

namespace qv::platform {
namespace {

class PlatformCounterStore : public SharedFileCounterStore {
 public:
  explicit PlatformCounterStore(Platform& p) : p_(p) {}
  bool KeyExists() override { return p_.RegKeyExists(RegRoot::kLocalMachine, kSharedFilesKey); }
  bool EnsureKey() override { return p_.RegEnsureKey(RegRoot::kLocalMachine, kSharedFilesKey).ok(); }
  Found Read(const std::string& file, uint32_t* counter) override {
    Result<uint32_t> v = p_.RegReadDword(RegRoot::kLocalMachine, kSharedFilesKey, file);
    if (v.ok()) {
      *counter = *v;
      return Found::kCounter;
    }
    // Only a corrupt-type error becomes kOtherType; every other read failure, such as a missing
    // value or denied access, reports kNone.
    return v.status().IsCorrupt() ? Found::kOtherType : Found::kNone;  // a value that is no DWORD
  }
  bool Write(const std::string& file, uint32_t counter) override {
    return p_.RegWriteDword(RegRoot::kLocalMachine, kSharedFilesKey, file, counter).ok();
  }
  bool Remove(const std::string& file) override {
    return p_.RegRemoveValue(RegRoot::kLocalMachine, kSharedFilesKey, file).ok();
  }

 private:
  Platform& p_;
};

}  // namespace

bool AddSharedFileRef(SharedFileCounterStore& store, const std::string& file) {
  if (!store.EnsureKey()) return false;
  uint32_t counter = 0;
  // A value of another type also restarts at 0, and Write then replaces it with a DWORD.
  if (store.Read(file, &counter) != SharedFileCounterStore::Found::kCounter) counter = 0;
  return store.Write(file, counter + 1);
}

bool ReleaseSharedFileRef(SharedFileCounterStore& store, const std::string& file) {
  // Without the key there can be no counter, so nobody else uses the file.
  if (!store.KeyExists()) return true;
  uint32_t value = 0;
  switch (store.Read(file, &value)) {
    case SharedFileCounterStore::Found::kNone:
      return true;
    case SharedFileCounterStore::Found::kOtherType:
      return false;
    case SharedFileCounterStore::Found::kCounter:
      break;
  }
  // The counter is signed: 0xFFFFFFFF (-1) and 0 both mean that nobody uses the file.
  int64_t counter = static_cast<int64_t>(static_cast<int32_t>(value)) - 1;
  // Value 3 gives 2, which is written back, and the file stays in use even if that write fails.
  // Value 1 gives 0 and value 0xFFFFFFFF gives -2, so both values are deleted.
  if (counter >= 1) {
    (void)store.Write(file, static_cast<uint32_t>(counter));
    return false;
  }
  return store.Remove(file);
}

bool AddSharedFileRef(Platform& platform, const std::string& file) {
  PlatformCounterStore store(platform);
  return AddSharedFileRef(store, file);
}

bool ReleaseSharedFileRef(Platform& platform, const std::string& file) {
  PlatformCounterStore store(platform);
  return ReleaseSharedFileRef(store, file);
}

}  // namespace qv::platform
