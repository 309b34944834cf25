/*
 * File helpers for the release tools, all taking UTF-8 path strings. ReadWholeFile and
 * WriteWholeFile move whole files through stdio streams opened by base::OpenFile and turn failures
 * into Status codes that name the path. FileModificationTime and ParseDateTime both produce
 * base::LocalTime: one from a file's modification time in local time, the other from text, with
 * the year limited to the range a DOS file date can hold.
 */
#include "tools/fsutil.h"

#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "base/file_read.h"

namespace qv::tools {
namespace {

FILE* Open(const std::string& path, const char* mode) { return base::OpenFile(path, mode); }

}  // namespace

Result<std::string> ReadWholeFile(const std::string& path) {
  FILE* f = Open(path, "rb");
  if (!f) {
    // errno is saved at once, before building the message can change it. A missing file gives
    // kNotFound; any other failure gives kIoError.
    int e = errno;
    return Status(e == ENOENT ? kNotFound : kIoError, "cannot read " + path + ": " + std::strerror(e));
  }
  std::string data;
  char buf[1 << 16];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) data.append(buf, n);
  bool bad = std::ferror(f) != 0;
  std::fclose(f);
  if (bad) return Status(kIoError, "read error in " + path);
  return data;
}

Status WriteWholeFile(const std::string& path, const std::string& bytes) {
  FILE* f = Open(path, "wb");
  if (!f) return Status(kIoError, "cannot write " + path + ": " + std::strerror(errno));
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // fclose always runs and its result counts too, because buffered bytes written at close can
  // still fail.
  ok = std::fclose(f) == 0 && ok;
  return ok ? Status::Ok() : Status(kIoError, "write error in " + path);
}

Result<base::LocalTime> FileModificationTime(const std::string& path) {
  std::time_t t = 0;
#ifdef _WIN32
  struct _stat64 st;
  // On Windows the UTF-8 path is turned into a wide path, so names outside the ANSI code page
  // work.
  if (_wstat64(U8(path).wstring().c_str(), &st) != 0)
    return Status(kIoError, "cannot read the date of " + path + ": " + std::strerror(errno));
  t = static_cast<std::time_t>(st.st_mtime);
  std::tm tm{};
  if (localtime_s(&tm, &t) != 0) return Status(kIoError, "bad file date of " + path);
#else
  struct stat st;
  if (::stat(path.c_str(), &st) != 0)
    return Status(kIoError, "cannot read the date of " + path + ": " + std::strerror(errno));
  t = st.st_mtime;
  std::tm tm{};
  if (!localtime_r(&t, &tm)) return Status(kIoError, "bad file date of " + path);
#endif
  base::LocalTime lt;
  // struct tm counts years from 1900 and months from 0.
  lt.year = tm.tm_year + 1900;
  lt.month = tm.tm_mon + 1;
  lt.day = tm.tm_mday;
  lt.hour = tm.tm_hour;
  lt.minute = tm.tm_min;
  lt.second = tm.tm_sec;
  return lt;
}

bool ParseDateTime(const std::string& text, base::LocalTime* out) {
  base::LocalTime t;
  char tail = 0;
  // n counts the conversions. 5 means no seconds ("2020-01-02 03:04" gives second 0), 6 a full
  // stamp, and 7 a trailing character, which is rejected.
  int n = std::sscanf(text.c_str(), "%4d-%2d-%2d %2d:%2d:%2d%c", &t.year, &t.month, &t.day, &t.hour, &t.minute,
                      &t.second, &tail);
  if (n == 5) t.second = 0;
  if (n != 5 && n != 6) return false;
  // Years 1980 to 2107 are the range of a DOS file date. Day 1 to 31 is not checked against the
  // month.
  if (t.year < 1980 || t.year > 2107 || t.month < 1 || t.month > 12 || t.day < 1 || t.day > 31 || t.hour > 23 ||
      t.minute > 59 || t.second > 59 || t.hour < 0 || t.minute < 0 || t.second < 0)
    return false;
  *out = t;
  return true;
}

}  // namespace qv::tools
