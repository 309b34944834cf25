// Internal helpers shared by the reader, verifier and writer (not part of the public interface).
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "base/status.h"
#include "ff2/dictionary.h"
#include "ff2/table.h"
#include "ff2/value.h"

namespace qv::ff2::detail {

constexpr uint32_t kNone = 0xFFFFFFFFu;
constexpr uint32_t kSigHeader = 0x48024646;
constexpr uint32_t kSigFf1Header = 0x48464646;
constexpr uint32_t kSigData = 0x48444646;
constexpr uint32_t kSigIndex = 0x48494646;
constexpr uint32_t kSigBlob = 0x48424646;
constexpr uint32_t kSigStream = 0x48534646;
constexpr uint32_t kSigFree = 0x44414544;
constexpr int32_t kStreamDict = 0x54434944;
constexpr int kDataHeader = 32;
constexpr int kIndexHeader = 36;
constexpr int kBlobHeader = 28;
constexpr int kStreamHeader = 32;
constexpr int kFileHeaderSize = 1036;
constexpr int kServerVersion = 21301;

inline uint16_t U16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t U32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}
inline int32_t I32(const uint8_t* p) { return static_cast<int32_t>(U32(p)); }
inline uint64_t U64(const uint8_t* p) { return U32(p) | (static_cast<uint64_t>(U32(p + 4)) << 32); }
inline void Put16(uint8_t* p, uint16_t v) {
  p[0] = v & 0xFF;
  p[1] = v >> 8;
}
inline void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline void Put64(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline bool IsNoneRef(uint64_t ref) { return static_cast<uint32_t>(ref) == kNone; }
int Log2OfBlockSize(uint32_t block_size);  // 12..16, or -1 when not a valid block size

// Windows-1252 <-> UTF-8.
std::string AnsiToUtf8(const char* data, size_t size);
// False when a character has no Windows-1252 form.
bool Utf8ToAnsi(const std::string& utf8, std::string* out);
std::string Utf16ToUtf8(const uint8_t* data, size_t units);  // little-endian code units
bool Utf8ToUtf16(const std::string& utf8, std::u16string* out);
std::string AsciiUpper(std::string s);
bool IEquals(const std::string& a, const std::string& b);

// Read-only random access to one file, with a small block cache.
class BlockFile {
 public:
  static Result<std::unique_ptr<BlockFile>> Open(const std::string& path);
  ~BlockFile();
  uint64_t size() const { return size_; }
  // Reads exactly `n` bytes at `offset`; kTruncated when the file is shorter.
  Status ReadAt(uint64_t offset, size_t n, void* out);
  // Sets the block size used by Block(); clears the cache.
  void SetBlockSize(uint32_t block_size);
  uint32_t block_size() const { return block_size_; }
  uint64_t block_count() const { return block_size_ ? size_ / block_size_ : 0; }
  // Pointer to block `n` (valid until the next Block() call that maps to the same cache slot; callers
  // that need two blocks at once copy one). kBadBlock when `n` is beyond the end of the file.
  Result<const uint8_t*> Block(uint64_t n);

 private:
  BlockFile() = default;
  std::FILE* f_ = nullptr;
  uint64_t size_ = 0;
  uint32_t block_size_ = 0;
  static constexpr int kSlots = 64;
  std::vector<uint8_t> cache_;
  std::vector<uint64_t> tags_;
};

// Opens a file for writing (truncating); UTF-8 path.
std::FILE* OpenForWrite(const std::string& path);
std::FILE* OpenForRead(const std::string& path);
int SeekTo(std::FILE* f, uint64_t offset);

// Dictionary stream codec.
Result<Dictionary> DecodeDictionary(const std::string& stream);
std::string EncodeDictionary(const Dictionary& dict);
// Fills default_value/default_text of a field from default_raw.
void RenderDefault(FieldDef* field);

// Field values.
Value DecodeField(const FieldDef& f, const uint8_t* field_bytes);
// Encodes `v` into `out` (f.length bytes, zero-filled by the caller). kBadValue on mismatch.
Status EncodeField(const FieldDef& f, const Value& v, uint8_t* out);
// Text (range values) → value of the field's type.
Result<Value> ParseValueText(const FieldDef& f, const std::string& text);
inline bool NullBit(const uint8_t* record, int logical_length, int field) {
  return (record[logical_length + field / 8] >> (field % 8)) & 1;
}

// Keys.
std::string BuildKey(const Dictionary& dict, const IndexDef& index, const uint8_t* record);
// Compares the first `fields` key fields of two keys of `index` (null bytes at their usual place:
// key_length - ceil(n/8) where n is the index's field count). Returns <0, 0, >0.
int CompareKeys(const Dictionary& dict, const IndexDef& index, const uint8_t* a, const uint8_t* b, int fields);
bool KeyOrderIsPortable(const Dictionary& dict, const IndexDef& index);  // no locale collation involved

// Filters.
class Filter {
 public:
  virtual ~Filter() = default;
  virtual bool Matches(const uint8_t* record) const = 0;
};
Result<std::unique_ptr<Filter>> CompileFilter(const Dictionary& dict, const std::string& text);

// Index-order cursors keep the scanned records in memory up to this many bytes; beyond it they read the
// records again in chunks of this many bytes, each chunk in file order. (Variables so tests can force
// the chunked path.)
extern size_t g_index_record_budget;
extern size_t g_index_chunk_bytes;

// Runs `f` and turns an escaping exception (out of memory, a file-system error) into a Status, so that
// nothing throws across the library's interface.
template <class F>
auto Guarded(F&& f) -> decltype(f()) {
  try {
    return f();
  } catch (const std::bad_alloc&) {
    return Status(kInternal, "Out of memory");
  } catch (const std::exception& e) {
    return Status(kInternal, std::string("Internal error: ") + e.what());
  }
}

// Exact decimal text of m × 2^e (m unsigned 64-bit).
std::string ExactBinaryDecimal(uint64_t mantissa, int exponent);
std::string ShortestDouble(double d);

}  // namespace qv::ff2::detail
