// Named records appended to an executable file: the one definition of the format that the release tool
// (exerec), the media builder and the uninstaller's run-time lookup share. See exerec.md.
//
//   start marker  "SO!#" + NAME (upper case) + byte 0xB6
//   data          any bytes up to the first following end marker
//   end marker    "EO!#" + NAME (upper case)
//
// Records are found by searching the whole image from its first byte; the first occurrence of a marker
// counts. The byte at offset 2 is the records-present mark: 0x50 ("MZP") means no records.
//
// The marker texts are assembled at run time from lower-case prefixes, so a program that links this
// library does not carry the upper-case markers among its own bytes (the search would find them there
// before the appended record).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/status.h"

namespace qv::exerec {

using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t kMarkOffset = 2;
constexpr std::uint8_t kNoRecordsMark = 0x50;  // "P" of "MZP"
constexpr std::uint8_t kRecordsMark = 0x01;    // written by AppendRecords
constexpr std::uint8_t kNameEnd = 0xB6;

// Status codes of this library.
enum : int {
  kDuplicateRecord = 1201,  // a record of that name is already in the image or twice in the request
  kBadName = 1202,          // empty, too long, or not made of letters, digits, "_", "-", "."
  kNotExecutable = 1203,    // the image does not start with "MZ"
  kAmbiguousData = 1204,    // the data holds its own end marker, or the image would not read back as given
};

// "SO!#" + name upper-cased (ASCII letters only) + 0xB6, built at run time.
std::string StartMarker(const std::string& name);
// "EO!#" + name upper-cased.
std::string EndMarker(const std::string& name);

// The run-time lookup: the data between the first start marker of `name` (any letter case) and the
// first end marker after it; nullopt when the start marker does not occur or no end marker follows.
std::optional<Bytes> ReadRecord(const std::uint8_t* image, std::size_t size, const std::string& name);
inline std::optional<Bytes> ReadRecord(const Bytes& image, const std::string& name) {
  return ReadRecord(image.data(), image.size(), name);
}

// Whether the records-present mark is set (image at least 3 bytes and byte 2 is not 0x50).
bool HasRecordsMark(const Bytes& image);

struct Record {
  std::string name;  // stored upper-cased
  Bytes data;
};

// True for a usable record name: 1 to 64 characters, ASCII letters, digits, "_", "-", ".".
bool IsValidName(const std::string& name);

// Appends `records` in order at the end of `image` and sets the records-present mark. Refuses (and
// leaves `image` unchanged): an image that does not start with "MZ"; a bad or duplicate name (also one
// already present in the image); data that contains its own end marker; and any result in which the
// run-time lookup would not return every record exactly as given (for example because a later record's
// start marker occurs inside earlier data).
Status AppendRecords(Bytes& image, const std::vector<Record>& records);

// Records found in an image, in file order: each start marker (letters, digits and "_-." as the name,
// then 0xB6) followed by its end marker.
struct RecordInfo {
  std::string name;
  std::size_t data_offset = 0;
  std::size_t data_size = 0;
};
std::vector<RecordInfo> ListRecords(const Bytes& image);

// Reads a whole file (UTF-8 path). kNotFound / kIoError with the path in the message.
Result<Bytes> ReadFileBytes(const std::string& path);
// Writes a whole file, replacing it.
Status WriteFileBytes(const std::string& path, const Bytes& bytes);

}  // namespace qv::exerec
