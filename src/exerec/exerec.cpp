/*
 * Builds and finds named records appended to an executable image, using marker strings assembled
 * at run time. StartMarker and EndMarker upper-case the name, so ReadRecord matches a requested
 * name in any letter case. It finds the first start marker, then the first end marker after it.
 * AppendRecords first checks the whole request against the current image and against ListRecords.
 * It then builds the extended image in a copy, sets the byte at kMarkOffset, and checks that every
 * record reads back through ReadRecord before swapping the copy in. ReadFileBytes and
 * WriteFileBytes move whole images between disk and memory.
 */
#include "exerec/exerec.h"

#include "base/file_read.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>

namespace qv::exerec {
namespace {

// Only ASCII a to z change; other bytes, including UTF-8 sequences, pass through as they are, so
// the result does not depend on the locale.
std::string UpperAscii(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

// Prefixes kept in lower case on purpose (see the header).
std::string Prefix(char first) {
  // 's' plus "o!#" becomes "SO!#" only after UpperAscii, so the upper-case text never appears as a
  // literal.
  std::string p;
  p += first;
  p += "o!#";
  return UpperAscii(p);
}

bool IsNameChar(std::uint8_t c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '.';
}

std::size_t Find(const std::uint8_t* hay, std::size_t size, std::size_t from, const std::string& needle) {
  // Testing size < needle.size() first keeps size - needle.size() from wrapping around. An empty
  // needle or a start past the last possible match yields npos.
  if (needle.empty() || size < needle.size() || from > size - needle.size()) return std::string::npos;
  const auto* begin = hay + from;
  const auto* end = hay + size;
  // Each byte is compared with the needle's char cast to uint8_t, so bytes above 0x7F such as
  // kNameEnd match exactly whatever the signedness of char.
  const auto* it = std::search(begin, end, needle.begin(), needle.end(),
                               [](std::uint8_t a, char b) { return a == static_cast<std::uint8_t>(b); });
  return it == end ? std::string::npos : static_cast<std::size_t>(it - hay);
}

}  // namespace

std::string StartMarker(const std::string& name) {
  std::string m = Prefix('s') + UpperAscii(name);
  // The 0xB6 terminator closes the name, so the marker for "A" ("SO!#A" + 0xB6) does not match
  // inside the marker for "AB".
  m += static_cast<char>(kNameEnd);
  return m;
}

std::string EndMarker(const std::string& name) { return Prefix('e') + UpperAscii(name); }

std::optional<Bytes> ReadRecord(const std::uint8_t* image, std::size_t size, const std::string& name) {
  const std::string start = StartMarker(name);
  std::size_t s = Find(image, size, 0, start);
  if (s == std::string::npos) return std::nullopt;
  // Data begins right after the terminator, and the end search starts there, so an end marker
  // lying before the start marker is ignored.
  std::size_t data = s + start.size();
  std::size_t e = Find(image, size, data, EndMarker(name));
  if (e == std::string::npos) return std::nullopt;
  return Bytes(image + data, image + e);
}

// The size must exceed kMarkOffset so that index 2 exists; a shorter image reports no mark.
bool HasRecordsMark(const Bytes& image) { return image.size() > kMarkOffset && image[kMarkOffset] != kNoRecordsMark; }

bool IsValidName(const std::string& name) {
  if (name.empty() || name.size() > 64) return false;
  return std::all_of(name.begin(), name.end(), [](char c) { return IsNameChar(static_cast<std::uint8_t>(c)); });
}

Status AppendRecords(Bytes& image, const std::vector<Record>& records) {
  if (image.size() < 3 || image[0] != 'M' || image[1] != 'Z')
    return Status(kNotExecutable, "not an executable file (it does not start with \"MZ\")");
  // The set is seeded with the upper-cased names already in the image, so a request that repeats
  // an existing record in any letter case is refused as a duplicate.
  std::set<std::string> names;
  for (const RecordInfo& r : ListRecords(image)) names.insert(UpperAscii(r.name));
  for (const Record& r : records) {
    if (!IsValidName(r.name))
      return Status(kBadName, "record name \"" + r.name + "\" is not 1 to 64 letters, digits, '_', '-' or '.'");
    const std::string upper = UpperAscii(r.name);
    if (!names.insert(upper).second)
      return Status(kDuplicateRecord, "record " + upper + " is already present or named twice");
    // This catches a start marker that ListRecords skipped, for example one with no end marker;
    // the lookup would stop at that older marker first.
    if (Find(image.data(), image.size(), 0, StartMarker(upper)) != std::string::npos)
      return Status(kDuplicateRecord, "the executable already contains the start marker of record " + upper);
    const std::string end = EndMarker(upper);
    if (Find(r.data.data(), r.data.size(), 0, end) != std::string::npos)
      return Status(kAmbiguousData, "the data of record " + upper + " contains its own end marker");
  }
  // All changes go to a copy, and every refusal below returns before the swap, so the caller's
  // image stays as it was.
  Bytes out = image;
  for (const Record& r : records) {
    const std::string start = StartMarker(r.name), end = EndMarker(r.name);
    out.insert(out.end(), start.begin(), start.end());
    out.insert(out.end(), r.data.begin(), r.data.end());
    out.insert(out.end(), end.begin(), end.end());
  }
  // The MZ check above guaranteed at least three bytes, so index 2 exists.
  out[kMarkOffset] = kRecordsMark;
  // Reading back through the same lookup catches orderings the per-record checks miss, such as one
  // record's data holding a later record's start marker, which the search would reach first.
  for (const Record& r : records) {
    std::optional<Bytes> back = ReadRecord(out, r.name);
    if (!back || *back != r.data)
      return Status(kAmbiguousData, "record " + UpperAscii(r.name) +
                                        " would not read back as given (its marker occurs earlier in the file)");
  }
  image.swap(out);
  return Status::Ok();
}

std::vector<RecordInfo> ListRecords(const Bytes& image) {
  std::vector<RecordInfo> list;
  const std::string so = Prefix('s');
  std::size_t pos = 0;
  // Names are not known here, so the loop scans for the bare prefix and parses the name itself. A
  // candidate that fails any check advances by one byte, so overlapping markers are still seen.
  while ((pos = Find(image.data(), image.size(), pos, so)) != std::string::npos) {
    std::size_t n = pos + so.size();
    std::size_t k = n;
    while (k < image.size() && k - n <= 64 && IsNameChar(image[k])) ++k;
    if (k == n || k >= image.size() || image[k] != kNameEnd || k - n > 64) {
      pos += 1;
      continue;
    }
    std::string name(image.begin() + static_cast<long>(n), image.begin() + static_cast<long>(k));
    if (name != UpperAscii(name)) {  // markers are written in upper case; the lookup finds nothing else
      pos += 1;
      continue;
    }
    std::size_t data = k + 1;
    std::size_t e = Find(image.data(), image.size(), data, EndMarker(name));
    if (e == std::string::npos) {
      pos += 1;
      continue;
    }
    list.push_back(RecordInfo{name, data, e - data});
    // Scanning resumes after the end marker, so bytes inside a listed record's data are not taken
    // as further markers.
    pos = e + EndMarker(name).size();
  }
  return list;
}

Result<Bytes> ReadFileBytes(const std::string& path) {
  FILE* f = base::OpenFile(path, "rb");
  if (!f) {
    // errno is saved before the message is built, because the string operations may change it.
    int e = errno;
    return Status(e == ENOENT ? kNotFound : kIoError, "cannot read " + path + ": " + std::strerror(e));
  }
  Bytes data;
  char buf[1 << 16];
  std::size_t got;
  while ((got = std::fread(buf, 1, sizeof buf, f)) > 0) data.insert(data.end(), buf, buf + got);
  // fread returns 0 both at end of file and on error; ferror tells the two apart.
  bool err = std::ferror(f) != 0;
  std::fclose(f);
  if (err) return Status(kIoError, "read error in " + path);
  return data;
}

Status WriteFileBytes(const std::string& path, const Bytes& bytes) {
  FILE* f = base::OpenFile(path, "wb");
  if (!f) return Status(kIoError, "cannot write " + path + ": " + std::strerror(errno));
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // fclose flushes buffered data and can fail on its own. It is evaluated first, so it runs even
  // when fwrite fell short.
  ok = (std::fclose(f) == 0) && ok;
  if (!ok) return Status(kIoError, "write error in " + path);
  return Status::Ok();
}

}  // namespace qv::exerec
