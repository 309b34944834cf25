/*
 * Wraps the platform registry calls behind platform::Current() so that callers get defaults or
 * booleans instead of results. Readers fall back to the given default on any failed read. Writers
 * first ensure the key exists and return only that step's outcome, dropping the write's own
 * status. DeleteRegValue and ReadRegValues enumerate the key's values before acting on them.
 */
#include "runtime/registry.h"

#include "base/text.h"

namespace qv::runtime {

using platform::Current;

std::string ReadRegString(const std::string& key, const std::string& name, const std::string& def, RegRoot root) {
  Result<std::string> r = Current().RegReadString(root, key, name);
  return r.ok() ? *r : def;
}

std::string ReadRegPath(const std::string& key, const std::string& name, RegRoot root) {
  std::string v = ReadRegString(key, name, "", root);
  // Example: "C:\Prog" becomes "C:\Prog\", while a missing value stays empty instead of becoming a
  // lone backslash.
  if (!v.empty() && v.back() != '\\') v.push_back('\\');
  return v;
}

bool WriteRegStringIfChanged(const std::string& key, const std::string& name, const std::string& text, RegRoot root) {
  platform::Platform& p = Current();
  if (!p.RegEnsureKey(root, key).ok()) return false;
  Result<std::string> old = p.RegReadString(root, key, name);
  // A failed read, such as a missing value, counts as a change, so the value is written; the
  // write's status is dropped.
  if (!old.ok() || *old != text) (void)p.RegWriteString(root, key, name, text);
  return true;
}

int32_t ReadRegInteger(const std::string& key, const std::string& name, int32_t def, RegRoot root) {
  Result<uint32_t> r = Current().RegReadDword(root, key, name);
  // The DWORD's bits are reinterpreted, so 0xFFFFFFFF reads as -1.
  return r.ok() ? static_cast<int32_t>(*r) : def;
}

bool WriteRegInteger(const std::string& key, const std::string& name, int32_t value, RegRoot root) {
  platform::Platform& p = Current();
  if (!p.RegEnsureKey(root, key).ok()) return false;
  (void)p.RegWriteDword(root, key, name, static_cast<uint32_t>(value));
  return true;
}

bool DeleteRegValue(const std::string& key, const std::string& name, RegRoot root) {
  platform::Platform& p = Current();
  if (!p.RegEnsureKey(root, key).ok()) return false;
  Result<std::vector<platform::RegValue>> values = p.RegEnumValues(root, key);
  bool exists = false;
  if (values.ok()) {
    // A failed enumeration leaves `exists` false, so the call then returns true without trying to
    // delete.
    for (const platform::RegValue& v : *values) exists = exists || base::TextInList(v.name, {name});
  }
  if (!exists) return true;
  return p.RegRemoveValue(root, key, name).ok();
}

bool DeleteRegKey(const std::string& key, RegRoot root) { return Current().RegRemoveKey(root, key).ok(); }

bool ReadRegValues(const std::string& key, std::vector<std::string>* list, bool delete_after) {
  if (!list) return false;
  list->clear();
  platform::Platform& p = Current();
  Result<std::vector<platform::RegValue>> values = p.RegEnumValues(RegRoot::kLocalMachine, key);
  if (!values.ok()) return false;
  for (const platform::RegValue& v : *values) list->push_back(v.name + "=" + v.text);
  // The key is removed only after a successful enumeration, and the result of that removal is
  // ignored.
  if (delete_after) (void)p.RegRemoveKey(RegRoot::kLocalMachine, key);
  return true;
}

}  // namespace qv::runtime
