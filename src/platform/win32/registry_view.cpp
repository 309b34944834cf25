#include "platform/win32/registry_view.h"

#include <shlwapi.h>

#include "platform/win32/handles.h"

namespace qv::platform::win32 {
namespace {

// Opens the parent of `sub` in the 32-bit view; `leaf` receives the last path element. Operations on
// the leaf relative to that handle stay inside the view.
LONG OpenParent(HKEY root, const std::wstring& sub, RegKey* parent, std::wstring* leaf) {
  std::wstring path = sub;
  while (!path.empty() && path.back() == L'\\') path.pop_back();
  size_t cut = path.find_last_of(L'\\');
  if (path.empty()) return ERROR_INVALID_PARAMETER;
  *leaf = cut == std::wstring::npos ? path : path.substr(cut + 1);
  std::wstring up = cut == std::wstring::npos ? std::wstring() : path.substr(0, cut);
  return RegOpenKeyExW(root, up.c_str(), 0, KEY_READ | KEY_WRITE | DELETE | kRegView, parent->put());
}

}  // namespace

LONG DeleteKeyInView(HKEY root, const std::wstring& sub) {
  RegKey parent;
  std::wstring leaf;
  LONG r = OpenParent(root, sub, &parent, &leaf);
  if (r != ERROR_SUCCESS) return r;
  return RegDeleteKeyW(parent.get(), leaf.c_str());
}

LONG DeleteTreeInView(HKEY root, const std::wstring& sub) {
  RegKey parent;
  std::wstring leaf;
  LONG r = OpenParent(root, sub, &parent, &leaf);
  if (r != ERROR_SUCCESS) return r;
  return static_cast<LONG>(SHDeleteKeyW(parent.get(), leaf.c_str()));
}

std::wstring SystemFolder32() {
  wchar_t buf[MAX_PATH + 1];
  UINT n = 0;
#ifdef _WIN64
  n = GetSystemWow64DirectoryW(buf, MAX_PATH);
#else
  n = GetSystemDirectoryW(buf, MAX_PATH);
#endif
  if (n == 0 || n > MAX_PATH) return std::wstring();
  return std::wstring(buf, n);
}

}  // namespace qv::platform::win32
