#include "converter/fs_util.h"

#include <system_error>

#include "converter/command_line.h"

namespace qv::converter {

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

bool DirectoryExists(const std::string& utf8) {
  if (utf8.empty()) return false;
  std::error_code ec;
  return std::filesystem::is_directory(FsPath(utf8), ec);
}

std::string FindFileIgnoringCase(const std::string& folder, const std::string& fileName) {
  std::error_code ec;
  std::filesystem::path exact = FsPath(folder) / FsPath(fileName);
  if (std::filesystem::is_regular_file(exact, ec)) return PathText(exact);
  for (std::filesystem::directory_iterator it(FsPath(folder), ec), end; !ec && it != end; it.increment(ec)) {
    if (SameText(PathText(it->path().filename()), fileName) && it->is_regular_file(ec)) return PathText(it->path());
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
