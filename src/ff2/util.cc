// Files, text encodings and number formatting for the FF2 library.
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cmath>
#include <cstdlib>

#include "ff2/internal.h"

namespace qv::ff2::detail {

// Returns 12 through 16 for block sizes 4096 through 65536 that are exact powers of two, and -1
// for anything else.
int Log2OfBlockSize(uint32_t block_size) {
  for (int l = 12; l <= 16; ++l)
    if (block_size == (1u << l)) return l;
  return -1;
}

namespace {

// Windows-1252 characters 0x80..0x9F; undefined positions map to the C1 control of the same value.
const uint16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Emits 1 to 4 bytes depending on the code point's range. Example: 0xE9 is below 0x800, so it
// becomes 0xC0|3 = 0xC3, then 0x80|0x29 = 0xA9.
void AppendUtf8(uint32_t cp, std::string* out) {
  if (cp < 0x80) {
    out->push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Decodes one UTF-8 code point at s[*i]; returns false on malformed input.
bool NextCodePoint(const std::string& s, size_t* i, uint32_t* cp) {
  // Precondition: *i < s.size(). Callers loop while i is inside the string.
  const unsigned char c = static_cast<unsigned char>(s[*i]);
  int extra = 0;
  uint32_t v = 0;
  if (c < 0x80) {
    v = c;
  } else if ((c & 0xE0) == 0xC0) {
    extra = 1, v = c & 0x1F;
  } else if ((c & 0xF0) == 0xE0) {
    extra = 2, v = c & 0x0F;
  } else if ((c & 0xF8) == 0xF0) {
    extra = 3, v = c & 0x07;
  } else {
    return false;
  }
  // The last continuation byte sits at *i + extra, which must be a valid index, so a sequence cut
  // off at the end fails.
  if (extra > 0 && *i + extra >= s.size()) return false;
  for (int k = 1; k <= extra; ++k) {
    const unsigned char cc = static_cast<unsigned char>(s[*i + k]);
    if ((cc & 0xC0) != 0x80) return false;
    v = (v << 6) | (cc & 0x3F);
  }
  *i += extra + 1;
  *cp = v;
  return true;
}

}  // namespace

// Bytes below 0x80 are copied as they are. Bytes 0xA0 to 0xFF equal their code points, and 0x80 to
// 0x9F go through kCp1252High.
std::string AnsiToUtf8(const char* data, size_t size) {
  std::string out;
  out.reserve(size);
  for (size_t i = 0; i < size; ++i) {
    const unsigned char c = static_cast<unsigned char>(data[i]);
    if (c < 0x80)
      out.push_back(static_cast<char>(c));
    else
      AppendUtf8(c >= 0xA0 ? c : kCp1252High[c - 0x80], &out);
  }
  return out;
}

// The reverse of AnsiToUtf8. It fails on malformed UTF-8 or on a code point with no single-byte
// form, and out then holds only what was converted before the failure.
bool Utf8ToAnsi(const std::string& utf8, std::string* out) {
  out->clear();
  size_t i = 0;
  while (i < utf8.size()) {
    uint32_t cp;
    if (!NextCodePoint(utf8, &i, &cp)) return false;
    if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) {
      out->push_back(static_cast<char>(cp));
      continue;
    }
    int found = -1;
    // Linear search of the 32-entry table; the byte written is 0x80 plus the matching position.
    for (int k = 0; k < 32; ++k)
      if (kCp1252High[k] == cp) found = k;
    if (found < 0) return false;
    out->push_back(static_cast<char>(0x80 + found));
  }
  return true;
}

std::string Utf16ToUtf8(const uint8_t* data, size_t units) {
  std::string out;
  for (size_t i = 0; i < units; ++i) {
    uint32_t u = U16(data + 2 * i);
    // A high surrogate followed by a low one is combined. Example: D83D, DE00 gives 0x10000 +
    // (0x3D << 10) + 0x200 = 0x1F600.
    if (u >= 0xD800 && u < 0xDC00 && i + 1 < units) {
      const uint32_t lo = U16(data + 2 * (i + 1));
      if (lo >= 0xDC00 && lo < 0xE000) {
        u = 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00);
        ++i;
      }
    }
    // The check runs after pairing, so only unpaired halves reach it.
    if (u >= 0xD800 && u < 0xE000) u = 0xFFFD;  // lone surrogate
    AppendUtf8(u, &out);
  }
  return out;
}

bool Utf8ToUtf16(const std::string& utf8, std::u16string* out) {
  out->clear();
  size_t i = 0;
  while (i < utf8.size()) {
    uint32_t cp;
    if (!NextCodePoint(utf8, &i, &cp)) return false;
    // Code points above the 16-bit range are split into a surrogate pair, the reverse of the
    // combination in Utf16ToUtf8.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out->push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out->push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out->push_back(static_cast<char16_t>(cp));
    }
  }
  return true;
}

// Only a to z change. Bytes 0x80 and above fall outside the range whether char is signed or not,
// so they are left as they are.
std::string AsciiUpper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

bool IEquals(const std::string& a, const std::string& b) { return AsciiUpper(a) == AsciiUpper(b); }

// ---- files ----

#ifdef _WIN32
namespace {
// Converts UTF-8 to a wide string for the _wfopen calls below.
std::wstring Widen(const std::string& utf8) {
  std::u16string u16;
  Utf8ToUtf16(utf8, &u16);
  return std::wstring(u16.begin(), u16.end());
}
}  // namespace
std::FILE* OpenForRead(const std::string& path) { return _wfopen(Widen(path).c_str(), L"rb"); }
// "w+b" creates or truncates the file and opens it for both reading and writing.
std::FILE* OpenForWrite(const std::string& path) { return _wfopen(Widen(path).c_str(), L"w+b"); }
int SeekTo(std::FILE* f, uint64_t offset) { return _fseeki64(f, static_cast<int64_t>(offset), SEEK_SET); }
// Leaves the file position at the end; ReadAt always seeks before each read.
static uint64_t FileLength(std::FILE* f) {
  _fseeki64(f, 0, SEEK_END);
  return static_cast<uint64_t>(_ftelli64(f));
}
#else
std::FILE* OpenForRead(const std::string& path) { return std::fopen(path.c_str(), "rb"); }
std::FILE* OpenForWrite(const std::string& path) { return std::fopen(path.c_str(), "w+b"); }
int SeekTo(std::FILE* f, uint64_t offset) { return fseeko(f, static_cast<off_t>(offset), SEEK_SET); }
static uint64_t FileLength(std::FILE* f) {
  fseeko(f, 0, SEEK_END);
  return static_cast<uint64_t>(ftello(f));
}
#endif

Result<std::unique_ptr<BlockFile>> BlockFile::Open(const std::string& path) {
  std::FILE* f = OpenForRead(path);
  if (!f) {
    const int err = errno;
    // A missing file maps to kNotFound, and every other open failure maps to kIoError with the
    // system message.
    if (err == ENOENT) return Status(kNotFound, "File not found: " + path);
    return Status(kIoError, "Cannot open " + path + ": " + std::strerror(err));
  }
  std::unique_ptr<BlockFile> bf(new BlockFile());
  bf->f_ = f;
  // The size is taken once at open and bounds every later ReadAt.
  bf->size_ = FileLength(f);
  return bf;
}

BlockFile::~BlockFile() {
  if (f_) std::fclose(f_);
}

Status BlockFile::ReadAt(uint64_t offset, size_t n, void* out) {
  // Written as n > size_ - offset, not offset + n > size_, so a huge offset cannot wrap around the
  // addition.
  if (offset > size_ || n > size_ - offset)
    return Status(kTruncated, "Read beyond the end of the file (offset " + std::to_string(offset) + ")");
  if (SeekTo(f_, offset) != 0 || std::fread(out, 1, n, f_) != n)
    return Status(kIoError, "Read error at offset " + std::to_string(offset));
  return Status::Ok();
}

// Must be called before Block, which indexes into cache_. This resets every slot tag to
// UINT64_MAX, meaning empty.
void BlockFile::SetBlockSize(uint32_t block_size) {
  block_size_ = block_size;
  cache_.assign(static_cast<size_t>(block_size) * kSlots, 0);
  tags_.assign(kSlots, UINT64_MAX);
}

Result<const uint8_t*> BlockFile::Block(uint64_t n) {
  if (n >= block_count())
    return Status(kBadBlock, "Block " + std::to_string(n) + " is beyond the end of the file");
  // Direct-mapped cache: block n always uses slot n % kSlots. A returned pointer stays valid only
  // until another block lands in that slot.
  const size_t slot = static_cast<size_t>(n % kSlots);
  uint8_t* p = cache_.data() + slot * block_size_;
  if (tags_[slot] != n) {
    // The tag is cleared before reading, so a failed read cannot leave a slot that claims block n
    // while holding partial data.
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
  uint64_t m = mantissa;
  while (m) {
    limbs.push_back(static_cast<uint32_t>(m % 1000000000u));
    m /= 1000000000u;
  }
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
    for (int i = 0; i < -exponent; ++i) mul(5);  // m·2^-k = m·5^k / 10^k
    frac_digits = -exponent;
  }
  std::string digits;
  char buf[16];
  // The top limb is printed without padding, and the lower limbs are zero-padded to nine digits.
  std::snprintf(buf, sizeof buf, "%u", limbs.back());
  digits = buf;
  for (size_t i = limbs.size() - 1; i-- > 0;) {
    std::snprintf(buf, sizeof buf, "%09u", limbs[i]);
    digits += buf;
  }
  if (frac_digits == 0) return digits;
  // Pads with leading zeros so at least one integer digit stays before the point. For example,
  // "75" becomes "075".
  if (static_cast<int>(digits.size()) <= frac_digits)
    digits.insert(0, static_cast<size_t>(frac_digits - static_cast<int>(digits.size()) + 1), '0');
  std::string out = digits.substr(0, digits.size() - frac_digits) + "." +
                    digits.substr(digits.size() - frac_digits);
  while (out.back() == '0') out.pop_back();
  if (out.back() == '.') out.pop_back();
  return out;
}

std::string ShortestDouble(double d) {
  if (d != d) return "NaN";
  if (d == 1.0 / 0.0) return "Inf";
  if (d == -1.0 / 0.0) return "-Inf";
  if (d == 0) return std::signbit(d) ? "-0" : "0";
  char buf[48];
  int prec = 1;
  // Tries 1 to 17 significant digits and stops at the first that parses back to the same double.
  // 17 digits always round-trip for a double.
  for (; prec <= 17; ++prec) {
    std::snprintf(buf, sizeof buf, "%.*e", prec - 1, d);
    if (std::strtod(buf, nullptr) == d) break;
  }
  // buf = "[-]d.ddde[+-]xx": rebuild without exponent unless it is huge or tiny.
  std::string s = buf;
  const size_t e = s.find('e');
  const int exp10 = std::atoi(s.c_str() + e + 1);
  // Exponents beyond ±20 keep the scientific form from snprintf.
  if (exp10 > 20 || exp10 < -20) return s;
  const bool neg = s[0] == '-';
  std::string digits;
  for (size_t i = neg ? 1 : 0; i < e; ++i)
    if (s[i] != '.') digits += s[i];
  std::string out;
  if (exp10 >= 0) {
    // Example: 100 prints as "1e+02" with digits "1", so two zeros are appended to give "100".
    if (static_cast<int>(digits.size()) <= exp10 + 1) {
      out = digits + std::string(static_cast<size_t>(exp10 + 1) - digits.size(), '0');
    } else {
      // Example: 1234.5 prints as "1.2345e+03", so the point goes after four digits, giving
      // "1234.5".
      out = digits.substr(0, static_cast<size_t>(exp10 + 1)) + "." + digits.substr(static_cast<size_t>(exp10 + 1));
    }
  } else {
    // Example: 0.1 prints as "1e-01" with exp10 = -1, so no zeros are inserted and the result is
    // "0.1".
    out = "0." + std::string(static_cast<size_t>(-exp10 - 1), '0') + digits;
  }
  if (out.find('.') != std::string::npos) {
    while (out.back() == '0') out.pop_back();
    if (out.back() == '.') out.pop_back();
  }
  return neg ? "-" + out : out;
}

}  // namespace qv::ff2::detail
