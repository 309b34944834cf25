/*
 * Converts between UTF-8 strings and std::filesystem paths, and finds files in a folder through
 * the platform layer, matching names without regard to case.
 */
#include "converter/fs_util.h"

#include "converter/command_line.h"
#include "platform/platform.h"

namespace qv::converter {

// On Windows u8path reads the bytes as UTF-8 rather than the narrow code page; elsewhere the bytes
// pass through unchanged.
std::filesystem::path FsPath(const std::string& utf8) {
#if defined(_WIN32)
  return std::filesystem::u8path(utf8);
#else
  return std::filesystem::path(utf8);
#endif
}

std::string PathText(const std::filesystem::path& p) {
#if defined(_WIN32)
  return p.u8string();
#else
  return p.string();
#endif
}

bool DirectoryExists(const std::string& utf8) { return !utf8.empty() && platform::Current().DirectoryExists(utf8); }

std::string FindFileIgnoringCase(const std::string& folder, const std::string& fileName) {
  platform::Platform& p = platform::Current();
  const std::string dir = WithSeparator(folder);
  // An exact name is tried first; otherwise the first non-directory entry whose name matches wins,
  // and a failed listing gives "".
  if (p.FileExists(dir + fileName)) return dir + fileName;
  auto entries = p.FindFiles(dir + "*");
  if (!entries.ok()) return std::string();
  for (const platform::FindEntry& e : *entries) {
    if (!(e.attributes & platform::kAttrDirectory) && SameText(e.name, fileName)) return dir + e.name;
  }
  return std::string();
}

std::string WithSeparator(const std::string& folder) {
  if (folder.empty() || folder.back() == '/' || folder.back() == '\\') return folder;
#if defined(_WIN32)
  return folder + "\\";
#else
  return folder + "/";
#endif
}

}  // namespace qv::converter
