// Files, text encodings and number formatting for the FF2 library.
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cmath>
#include <cstdlib>

#include "base/encoding.h"
#include "base/file_read.h"
#include "ff2/internal.h"

namespace qv::ff2::detail {

// Only exact powers of two from 4096 (2^12) to 65536 (2^16) are accepted, and the result is the
// exponent: 8192 gives 13. Any other size, 0 and 3000 included, gives -1.
int Log2OfBlockSize(uint32_t block_size) {
  for (int l = 12; l <= 16; ++l)
    if (block_size == (1u << l)) return l;
  return -1;
}

// The conversions are the shared ones of the base library; these wrappers give the FF2 code its
// failure-reporting forms.
std::string AnsiToUtf8(const char* data, size_t size) { return base::Cp1252ToUtf8(std::string_view(data, size)); }

// The output is cleared first, so a rejected text leaves it empty rather than holding an earlier
// result.
bool Utf8ToAnsi(const std::string& utf8, std::string* out) {
  out->clear();
  if (!base::FitsCp1252(utf8)) return false;  // also false for malformed UTF-8
  *out = base::Utf8ToCp1252(utf8);
  return true;
}

// Each 16-bit unit is built with U16 from bytes 2*i and 2*i+1, so data must hold 2 × units bytes.
std::string Utf16ToUtf8(const uint8_t* data, size_t units) {
  std::u16string text(units, u'\0');
  for (size_t i = 0; i < units; ++i) text[i] = static_cast<char16_t>(U16(data + 2 * i));
  return base::Utf16ToUtf8(text);
}

bool Utf8ToUtf16(const std::string& utf8, std::u16string* out) {
  *out = base::Utf8ToUtf16(utf8);
  // The converted text stays in out even when this returns false, so callers must check the result
  // before using it.
  return base::Utf16ToUtf8(*out) == utf8;  // malformed UTF-8 does not survive the round trip
}

// Only a–z change; bytes of UTF-8 sequences and Windows-1252 letters stay as they are, so IEquals
// ignores case for ASCII only.
std::string AsciiUpper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

bool IEquals(const std::string& a, const std::string& b) { return AsciiUpper(a) == AsciiUpper(b); }

// ---- files ----

std::FILE* OpenForRead(const std::string& path) { return base::OpenFile(path, "rb"); }
// "w+b" creates or truncates the file and opens it for both writing and reading.
std::FILE* OpenForWrite(const std::string& path) { return base::OpenFile(path, "w+b"); }

#ifdef _WIN32
// Returns 0 on success like fseek; the 64-bit variant keeps offsets beyond the 32-bit range
// usable.
int SeekTo(std::FILE* f, uint64_t offset) { return _fseeki64(f, static_cast<int64_t>(offset), SEEK_SET); }
// The file position is left at the end; ReadAt seeks before every read, so this does not matter.
static uint64_t FileLength(std::FILE* f) {
  _fseeki64(f, 0, SEEK_END);
  return static_cast<uint64_t>(_ftelli64(f));
}
#else
int SeekTo(std::FILE* f, uint64_t offset) { return fseeko(f, static_cast<off_t>(offset), SEEK_SET); }
static uint64_t FileLength(std::FILE* f) {
  fseeko(f, 0, SEEK_END);
  return static_cast<uint64_t>(ftello(f));
}
#endif

Result<std::unique_ptr<BlockFile>> BlockFile::Open(const std::string& path) {
  std::FILE* f = OpenForRead(path);
  if (!f) {
    // errno is saved right after the failed open, before building the messages can overwrite it.
    const int err = errno;
    if (err == ENOENT) return Status(kNotFound, "File not found: " + path);
    return Status(kIoError, "Cannot open " + path + ": " + std::strerror(err));
  }
  std::unique_ptr<BlockFile> bf(new BlockFile());
  bf->f_ = f;
  // The size is measured once here and bounds every later ReadAt.
  bf->size_ = FileLength(f);
  return bf;
}

BlockFile::~BlockFile() {
  if (f_) std::fclose(f_);
}

Status BlockFile::ReadAt(uint64_t offset, size_t n, void* out) {
  // Written as n > size_ - offset so the sum cannot wrap around; with size 100, offset 90 and n 20
  // it fails because 20 > 10.
  if (offset > size_ || n > size_ - offset)
    return Status(kTruncated, "Read beyond the end of the file (offset " + std::to_string(offset) + ")");
  if (SeekTo(f_, offset) != 0 || std::fread(out, 1, n, f_) != n)
    return Status(kIoError, "Read error at offset " + std::to_string(offset));
  return Status::Ok();
}

// Block indexes tags_ and cache_, which are sized here, so this must be called before any Block
// call.
void BlockFile::SetBlockSize(uint32_t block_size) {
  block_size_ = block_size;
  cache_.assign(static_cast<size_t>(block_size) * kSlots, 0);
  // UINT64_MAX marks an empty slot; block numbers that pass the block_count check never reach it.
  tags_.assign(kSlots, UINT64_MAX);
}

// The cache is direct-mapped: block n can live only in slot n % kSlots. The returned pointer stays
// valid until another Block call reuses that slot or SetBlockSize reallocates the cache.
Result<const uint8_t*> BlockFile::Block(uint64_t n) {
  if (n >= block_count()) return Status(kBadBlock, "Block " + std::to_string(n) + " is beyond the end of the file");
  const size_t slot = static_cast<size_t>(n % kSlots);
  uint8_t* p = cache_.data() + slot * block_size_;
  if (tags_[slot] != n) {
    // The tag is cleared before reading, so a failed or partial read cannot leave the slot
    // claiming the old block over overwritten bytes.
    tags_[slot] = UINT64_MAX;
    Status st = ReadAt(n * block_size_, block_size_, p);
    if (!st.ok()) return st;
    tags_[slot] = n;
  }
  return static_cast<const uint8_t*>(p);
}

// ---- numbers ----

std::string ExactBinaryDecimal(uint64_t mantissa, int exponent) {
  // Big number in base 1e9, little-endian limbs.
  std::vector<uint32_t> limbs;
  // The big number is built from mantissa × 2^exponent exactly; 1 500 000 000 becomes the limbs
  // {500000000, 1}.
  uint64_t m = mantissa;
  while (m) {
    limbs.push_back(static_cast<uint32_t>(m % 1000000000u));
    m /= 1000000000u;
  }
  // A zero mantissa gives "0" whatever the exponent.
  if (limbs.empty()) return "0";
  auto mul = [&limbs](uint32_t k) {
    uint64_t carry = 0;
    for (uint32_t& l : limbs) {
      const uint64_t v = static_cast<uint64_t>(l) * k + carry;
      l = static_cast<uint32_t>(v % 1000000000u);
      carry = v / 1000000000u;
    }
    while (carry) {
      limbs.push_back(static_cast<uint32_t>(carry % 1000000000u));
      carry /= 1000000000u;
    }
  };
  int frac_digits = 0;
  if (exponent >= 0) {
    for (int i = 0; i < exponent; ++i) mul(2);
  } else {
    // With mantissa 3 and exponent -1: 3 × 5 = 15 with one fraction digit, giving "1.5".
    for (int i = 0; i < -exponent; ++i) mul(5);  // m·2^-k = m·5^k / 10^k
    frac_digits = -exponent;
  }
  std::string digits;
  char buf[16];
  // Only the top limb is printed unpadded; lower limbs need all nine digits, inner zeros included.
  std::snprintf(buf, sizeof buf, "%u", limbs.back());
  digits = buf;
  for (size_t i = limbs.size() - 1; i-- > 0;) {
    std::snprintf(buf, sizeof buf, "%09u", limbs[i]);
    digits += buf;
  }
  if (frac_digits == 0) return digits;
  // Left-padding keeps at least one integer digit: mantissa 1 with exponent -3 gives "125" with 3
  // fraction digits, padded to "0125" and split into "0.125".
  if (static_cast<int>(digits.size()) <= frac_digits)
    digits.insert(0, static_cast<size_t>(frac_digits - static_cast<int>(digits.size()) + 1), '0');
  std::string out = digits.substr(0, digits.size() - frac_digits) + "." + digits.substr(digits.size() - frac_digits);
  while (out.back() == '0') out.pop_back();
  if (out.back() == '.') out.pop_back();
  return out;
}

// Tries 1 to 17 significant digits and keeps the first that strtod reads back to the same double;
// 17 digits always round-trip a binary64 value.
std::string ShortestDouble(double d) {
  if (d != d) return "NaN";
  if (d == 1.0 / 0.0) return "Inf";
  if (d == -1.0 / 0.0) return "-Inf";
  // Zero returns early, keeping "-0" apart from "0".
  if (d == 0) return std::signbit(d) ? "-0" : "0";
  char buf[48];
  int prec = 1;
  for (; prec <= 17; ++prec) {
    std::snprintf(buf, sizeof buf, "%.*e", prec - 1, d);
    if (std::strtod(buf, nullptr) == d) break;
  }
  // buf = "[-]d.ddde[+-]xx": rebuild without exponent unless it is huge or tiny.
  std::string s = buf;
  const size_t e = s.find('e');
  const int exp10 = std::atoi(s.c_str() + e + 1);
  // Exponents beyond ±20 keep the scientific form as printed, such as "1e+25".
  if (exp10 > 20 || exp10 < -20) return s;
  const bool neg = s[0] == '-';
  std::string digits;
  for (size_t i = neg ? 1 : 0; i < e; ++i)
    if (s[i] != '.') digits += s[i];
  std::string out;
  // 1200 prints as "1.2e+03": digits "12" and exponent 3, padded to "1200". 1.5 prints as
  // "1.5e+00" and splits into "1.5".
  if (exp10 >= 0) {
    if (static_cast<int>(digits.size()) <= exp10 + 1) {
      out = digits + std::string(static_cast<size_t>(exp10 + 1) - digits.size(), '0');
    } else {
      out = digits.substr(0, static_cast<size_t>(exp10 + 1)) + "." + digits.substr(static_cast<size_t>(exp10 + 1));
    }
  } else {
    // 0.05 prints as "5e-02", which becomes "0." plus one zero plus "5".
    out = "0." + std::string(static_cast<size_t>(-exp10 - 1), '0') + digits;
  }
  // Zeros are stripped only when a point exists, so integers such as 1200 keep theirs.
  if (out.find('.') != std::string::npos) {
    while (out.back() == '0') out.pop_back();
    if (out.back() == '.') out.pop_back();
  }
  return neg ? "-" + out : out;
}

}  // namespace qv::ff2::detail
