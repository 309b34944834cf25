/*
 * Opens files by UTF-8 path and streams them in 64 KiB blocks to a callback, which the file
 * digests use. On Windows the path and the mode are widened for _wfopen; elsewhere fopen gets the
 * bytes as they are.
 */
#include "base/file_read.h"

#include <cerrno>
#include <cstdio>
#include <vector>

#include "base/encoding.h"

namespace qv::base {

std::FILE* OpenFile(const std::string& path, const char* mode) {
#ifdef _WIN32
  const std::u16string w = Utf8ToUtf16(path);
  // Widens each mode character on its own, which holds for the ASCII mode strings.
  const std::wstring wmode(mode, mode + std::char_traits<char>::length(mode));
  return _wfopen(reinterpret_cast<const wchar_t*>(w.c_str()), wmode.c_str());
#else
  return std::fopen(path.c_str(), mode);
#endif
}

Status ReadFileBlocks(const std::string& path, const std::function<void(const unsigned char*, size_t)>& block) {
  FILE* f = OpenFile(path, "rb");
  // errno is read directly after the failed open, before any other call could change it.
  if (!f) return Status::Error(errno == ENOENT ? kNotFound : kIoError, "cannot open " + path);
  std::vector<unsigned char> buf(64 * 1024);
  size_t n;
  while ((n = std::fread(buf.data(), 1, buf.size(), f)) > 0) block(buf.data(), n);
  // fread returns 0 both at the end of the file and on an error, so ferror tells the two apart. An
  // empty file makes no block calls and returns Ok.
  bool failed = std::ferror(f) != 0;
  std::fclose(f);
  if (failed) return Status::Error(kIoError, "read error in " + path);
  return Status::Ok();
}

}  // namespace qv::base
