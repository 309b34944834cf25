#include "base/file_read.h"

#include <cerrno>
#include <cstdio>
#include <vector>

#include "base/encoding.h"

namespace qv::base {

Status ReadFileBlocks(const std::string& path, const std::function<void(const unsigned char*, size_t)>& block) {
#ifdef _WIN32
  std::u16string w = Utf8ToUtf16(path);
  FILE* f = _wfopen(reinterpret_cast<const wchar_t*>(w.c_str()), L"rb");
#else
  FILE* f = std::fopen(path.c_str(), "rb");
#endif
  if (!f) return Status::Error(errno == ENOENT ? kNotFound : kIoError, "cannot open " + path);
  std::vector<unsigned char> buf(64 * 1024);
  size_t n;
  while ((n = std::fread(buf.data(), 1, buf.size(), f)) > 0) block(buf.data(), n);
  bool failed = std::ferror(f) != 0;
  std::fclose(f);
  if (failed) return Status::Error(kIoError, "read error in " + path);
  return Status::Ok();
}

}  // namespace qv::base
