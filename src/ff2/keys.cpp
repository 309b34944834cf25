// Index keys: building them from records and comparing them the way FlashFiler orders its indexes.
//
// The "Ansi" string types and the wide types are ordered by FlashFiler through the Windows locale
// collation of the server machine. We approximate the German/Western collation here: letters fold to
// their base letter (ä = a, ß = ss) with the accent as a second-level and the case as a third-level
// difference (lower case first), symbols sort before digits and digits before letters, and outside
// "string sort" hyphens and apostrophes are ignored. Byte-ordered types are exact.
#include <cmath>

#include "ff2/internal.h"

namespace qv::ff2::detail {

namespace {

// Builds index keys from records and compares them field by field in index order. BuildKey copies
// each indexed field's bytes into a fixed-length key and keeps one null bit per field in trailing
// bytes. CompareKeys reads those bits and hands each non-null field pair to CompareField.
// CompareField compares byte-ordered types directly and sends the Ansi and wide string types
// through Collate. Collate turns each string into three weight vectors (base letter, accent, case)
// via AddUnit and compares them level by level, so an accent difference counts only when the base
// letters agree, and case only when the accents agree too. KeyOrderIsPortable tells callers which
// indexes use only byte-ordered types.
struct Weights {
  std::vector<uint32_t> primary;
  std::vector<uint8_t> secondary;
  std::vector<uint8_t> tertiary;
};

// Base letter and accent class for Latin-1 letters 0xC0..0xFF (0 = not a letter).
void LatinLetter(uint32_t c, std::string* base, uint8_t* accent, bool* upper) {
  // kBase is indexed by c - 0xC0 across both halves (64 characters). Its entries for Æ/æ, Þ/þ and
  // ß are never used as a single base because the branches below override them, and AddUnit never
  // passes × or ÷ here.
  static const char* kBase =
      "AAAAAAACEEEEIIIIDNOOOOO*OUUUUYTs"   // C0..DF (D7 = ×, DE = Þ, DF = ß)
      "AAAAAAACEEEEIIIIDNOOOOO/OUUUUYTY";  // E0..FF (F7 = ÷)
  static const uint8_t kAccent[32] = {1, 2, 3, 4, 5, 6, 0, 7, 1, 2, 3, 5, 1, 2, 3,  5,
                                      8, 4, 1, 2, 3, 4, 5, 0, 9, 1, 2, 3, 5, 2, 10, 0};
  // Upper- and lower-case forms share one accent entry: taking c - 0xC0 modulo 32 maps both 0xC4
  // and 0xE4 to index 4, and c < 0xE0 marks the upper-case half.
  const int k = static_cast<int>(c - 0xC0) % 32;
  *upper = c < 0xE0;
  *accent = kAccent[k];
  const char b = kBase[c - 0xC0];
  // ß expands to the two base letters S S as lower case, so it sorts like "ss". Æ/æ and Þ/þ expand
  // to two base letters with accent 0 and keep the case of their half.
  if (c == 0xDF) {
    *base = "SS";
    *upper = false;
  } else if (c == 0xC6 || c == 0xE6) {
    *base = "AE", *accent = 0;
  } else if (c == 0xDE || c == 0xFE) {
    *base = "TH", *accent = 0;
  } else {
    *base = std::string(1, b);
  }
}

// Code unit (Latin-1 / Unicode BMP value) → weights appended.
void AddUnit(uint32_t c, bool ignore_case, bool string_sort, Weights* w) {
  // Each base letter adds one primary weight in the letter band (0x30000 + upper-case ASCII code),
  // its accent class, and a case weight of 1 for upper and 0 for lower (0 for both when case is
  // ignored), which puts lower case first at the third level.
  auto letter = [&](const std::string& base, uint8_t accent, bool upper) {
    for (char ch : base) {
      w->primary.push_back(0x30000 + static_cast<uint8_t>(ch));
      w->secondary.push_back(accent);
      w->tertiary.push_back(ignore_case ? 0 : (upper ? 1 : 0));
    }
  };
  // Lower-case ASCII maps to its upper-case base with case weight 0. For example, 'b' gives
  // primary 0x30042, secondary 0 and tertiary 0.
  if (c >= 'a' && c <= 'z') return letter(std::string(1, static_cast<char>(c - 32)), 0, false);
  if (c >= 'A' && c <= 'Z') return letter(std::string(1, static_cast<char>(c)), 0, true);
  if (c >= 0xC0 && c <= 0xFF && c != 0xD7 && c != 0xF7) {
    std::string base;
    uint8_t accent;
    bool upper;
    LatinLetter(c, &base, &accent, &upper);
    return letter(base, accent, upper);
  }
  // Letters above 0xFF that exist in Windows-1252 (Œ/œ, Š/š, Ž/ž, Ÿ) fold onto their base letters.
  // Š, š, Ž and ž share accent class 11, which no Latin-1 letter uses.
  if (c == 0x152 || c == 0x153) return letter("OE", 0, c == 0x152);
  if (c == 0x160 || c == 0x161) return letter("S", 11, c == 0x160);
  if (c == 0x17D || c == 0x17E) return letter("Z", 11, c == 0x17D);
  if (c == 0x178) return letter("Y", 5, true);
  // Non-letters get one primary weight in a band: 0x10000 + c for symbols and the euro sign,
  // 0x20000 + c for digits, and 0x40000 + c for other units above 0xFF. So any symbol sorts before
  // any digit and any digit before any letter. Their accent and case weights are 0.
  if (c >= '0' && c <= '9') {
    w->primary.push_back(0x20000 + c);
  } else if (!string_sort && (c == '-' || c == '\'' || c == 0xAD)) {
    return;  // word sort ignores hyphens and apostrophes
  } else if (c > 0xFF && c != 0x20AC) {
    w->primary.push_back(0x40000 + c);  // other scripts after Latin
  } else {
    w->primary.push_back(0x10000 + c);
  }
  w->secondary.push_back(0);
  w->tertiary.push_back(0);
}

// Maps a Windows-1252 byte to its Unicode value. Bytes below 0x80 and from 0xA0 up equal their
// code point, so only 0x80..0x9F go through AnsiToUtf8 and are decoded back from the UTF-8 result.
uint32_t AnsiToUnit(uint8_t c) {
  if (c < 0x80 || c >= 0xA0) return c;
  const std::string u = AnsiToUtf8(reinterpret_cast<const char*>(&c), 1);
  // decode the (2- or 3-byte) UTF-8 sequence
  const unsigned char* p = reinterpret_cast<const unsigned char*>(u.data());
  // A two-byte sequence carries 5 + 6 payload bits; any other length is read as a three-byte
  // sequence with 4 + 6 + 6 bits.
  if (u.size() == 2) return ((p[0] & 0x1F) << 6) | (p[1] & 0x3F);
  return ((p[0] & 0x0F) << 12) | ((p[1] & 0x3F) << 6) | (p[2] & 0x3F);
}

// Lexicographic comparison: the first differing element decides. When one vector is a prefix of
// the other, the shorter sorts first.
template <class T>
int CompareVec(const std::vector<T>& a, const std::vector<T>& b) {
  const size_t n = a.size() < b.size() ? a.size() : b.size();
  for (size_t i = 0; i < n; ++i)
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

// All primary weights are compared before any secondary ones. For "a" against "ä" the primaries
// tie, and the secondary 0 against the accent class decides. For "A" against "a" only the tertiary
// 1 against 0 differs, so "a" sorts first.
int Collate(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b, bool ignore_case, bool string_sort) {
  Weights wa, wb;
  for (uint32_t c : a) AddUnit(c, ignore_case, string_sort, &wa);
  for (uint32_t c : b) AddUnit(c, ignore_case, string_sort, &wb);
  int r = CompareVec(wa.primary, wb.primary);
  if (!r) r = CompareVec(wa.secondary, wb.secondary);
  if (!r) r = CompareVec(wa.tertiary, wb.tertiary);
  return r;
}

std::vector<uint32_t> AnsiUnits(const uint8_t* p, size_t n) {
  std::vector<uint32_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = AnsiToUnit(p[i]);
  return v;
}

// Reads little-endian 16-bit units up to max_units and stops at the first zero unit, so a
// terminator and anything after it take no part in the comparison.
std::vector<uint32_t> WideUnits(const uint8_t* p, size_t max_units) {
  std::vector<uint32_t> v;
  for (size_t i = 0; i < max_units; ++i) {
    const uint16_t u = U16(p + 2 * i);
    if (!u) break;
    v.push_back(u);
  }
  return v;
}

// Case folding for byte-compared types touches only ASCII a..z; other bytes compare as they are
// even when ci is set.
inline uint8_t Fold(uint8_t c, bool ci) { return ci && c >= 'a' && c <= 'z' ? c - 32 : c; }

template <class T>
int Cmp(T a, T b) {
  return a < b ? -1 : (a > b ? 1 : 0);
}

// Compares one field's raw bytes and returns -1, 0 or 1. ci only matters for Char, the string
// types and the collated types. Types not listed compare equal, so they never decide key order.
int CompareField(const FieldDef& f, const uint8_t* a, const uint8_t* b, bool ci) {
  switch (f.type) {
    case FieldType::kBoolean:
      return Cmp(a[0] != 0, b[0] != 0);
    case FieldType::kChar:
      return Cmp(Fold(a[0], ci), Fold(b[0], ci));
    case FieldType::kWideChar:
      return Collate(WideUnits(a, 1), WideUnits(b, 1), ci, true);
    case FieldType::kByte:
      return Cmp(a[0], b[0]);
    case FieldType::kWord16:
      return Cmp(U16(a), U16(b));
    case FieldType::kWord32:
    case FieldType::kAutoInc:
      return Cmp(U32(a), U32(b));
    case FieldType::kInt8:
      return Cmp(static_cast<int8_t>(a[0]), static_cast<int8_t>(b[0]));
    case FieldType::kInt16:
      return Cmp(static_cast<int16_t>(U16(a)), static_cast<int16_t>(U16(b)));
    case FieldType::kInt32:
    case FieldType::kStDate:
    case FieldType::kStTime:
      return Cmp(I32(a), I32(b));
    case FieldType::kSingle: {
      float x, y;
      std::memcpy(&x, a, 4), std::memcpy(&y, b, 4);
      return Cmp(x, y);
    }
    case FieldType::kDouble:
    case FieldType::kDateTime: {
      double x, y;
      std::memcpy(&x, a, 8), std::memcpy(&y, b, 8);
      return Cmp(x, y);
    }
    // Extended values are decoded through DecodeField and compared as long double, not as raw
    // bytes.
    case FieldType::kExtended: {
      const Value x = DecodeField(f, a), y = DecodeField(f, b);
      return Cmp(x.ld, y.ld);
    }
    case FieldType::kComp:
    case FieldType::kCurrency:
      // Comp and Currency are compared as signed 64-bit integers, so negative values sort first.
      return Cmp(static_cast<int64_t>(U64(a)), static_cast<int64_t>(U64(b)));
    case FieldType::kByteArray: {
      const int r = std::memcmp(a, b, static_cast<size_t>(f.length));
      return r < 0 ? -1 : (r > 0 ? 1 : 0);
    }
    // The first byte is the length, clamped to f.length - 1: with f.length 11, a length byte of 12
    // reads as 10. Bytes are compared up to the shorter length, then the shorter string sorts
    // first.
    case FieldType::kShortString: {
      const size_t u = static_cast<size_t>(f.length - 1);
      const size_t la = a[0] < u ? a[0] : u, lb = b[0] < u ? b[0] : u;
      const size_t n = la < lb ? la : lb;
      for (size_t i = 1; i <= n; ++i) {
        const uint8_t x = Fold(a[i], ci), y = Fold(b[i], ci);
        if (x != y) return x < y ? -1 : 1;
      }
      return Cmp(la, lb);
    }
    case FieldType::kShortAnsiStr: {
      const size_t u = static_cast<size_t>(f.length - 1);
      return Collate(AnsiUnits(a + 1, a[0] < u ? a[0] : u), AnsiUnits(b + 1, b[0] < u ? b[0] : u), ci, false);
    }
    // Stops at the first zero byte or after f.length bytes. Equal bytes up to a shared terminator
    // mean equal, whatever follows it.
    case FieldType::kNullString: {
      for (int i = 0; i < f.length; ++i) {
        const uint8_t x = Fold(a[i], ci), y = Fold(b[i], ci);
        if (x != y) return x < y ? -1 : 1;
        if (!x) return 0;
      }
      return 0;
    }
    case FieldType::kNullAnsiStr: {
      size_t la = 0, lb = 0;
      while (la < static_cast<size_t>(f.length) && a[la]) ++la;
      while (lb < static_cast<size_t>(f.length) && b[lb]) ++lb;
      return Collate(AnsiUnits(a, la), AnsiUnits(b, lb), ci, false);
    }
    case FieldType::kWideString:
      return Collate(WideUnits(a, f.length / 2), WideUnits(b, f.length / 2), ci, true);
    default:
      return 0;
  }
}

}  // namespace

// null_at is where the null bytes start: with 3 fields and key_length 20, null_at = 20 - (3 + 7) /
// 8 = 19. Every null byte starts as 0xFF and each non-null field clears its bit, so unused bits
// (here bits 3..7) stay set. A null field leaves zero bytes in its data part.
std::string BuildKey(const Dictionary& dict, const IndexDef& ix, const uint8_t* record) {
  std::string key(static_cast<size_t>(ix.key_length), '\0');
  uint8_t* k = reinterpret_cast<uint8_t*>(&key[0]);
  const int n = static_cast<int>(ix.fields.size());
  const int null_at = ix.key_length - (n + 7) / 8;
  for (int b = null_at; b < ix.key_length; ++b) k[b] = 0xFF;
  int pos = 0;
  for (int j = 0; j < n; ++j) {
    const FieldDef& f = dict.fields[ix.fields[j].field];
    // A field that would run into the null bytes ends the key: that field and every field after it
    // are left out, and their null bits stay set.
    if (pos + f.length > null_at) break;
    if (!NullBit(record, dict.logical_record_length, ix.fields[j].field)) {
      std::memcpy(k + pos, record + f.offset, static_cast<size_t>(f.length));
      k[null_at + j / 8] &= static_cast<uint8_t>(~(1u << (j % 8)));
    }
    pos += f.length;
  }
  return key;
}

// Fields sit at running offsets in index order, the layout BuildKey writes. A null field sorts
// before a non-null one whatever the direction, and two nulls count as equal, so the next field
// decides. Only the first `fields` key fields take part, which lets a caller compare a leading
// part of the key.
int CompareKeys(const Dictionary& dict, const IndexDef& ix, const uint8_t* a, const uint8_t* b, int fields) {
  const int n = static_cast<int>(ix.fields.size());
  const int null_at = ix.key_length - (n + 7) / 8;
  int pos = 0;
  for (int j = 0; j < n && j < fields; ++j) {
    const FieldDef& f = dict.fields[ix.fields[j].field];
    const bool na = (a[null_at + j / 8] >> (j % 8)) & 1, nb = (b[null_at + j / 8] >> (j % 8)) & 1;
    if (na || nb) {
      if (na != nb) return na ? -1 : 1;
    } else {
      int r = CompareField(f, a + pos, b + pos, ix.case_insensitive);
      if (r) return ix.ascending ? r : -r;
    }
    pos += f.length;
  }
  return 0;
}

// False as soon as any key field is compared through Collate, whose order only approximates the
// server's locale collation; byte-ordered fields keep it true.
bool KeyOrderIsPortable(const Dictionary& dict, const IndexDef& ix) {
  for (const IndexField& k : ix.fields) {
    switch (dict.fields[k.field].type) {
      case FieldType::kWideChar:
      case FieldType::kShortAnsiStr:
      case FieldType::kNullAnsiStr:
      case FieldType::kWideString:
        return false;
      default:
        break;
    }
  }
  return true;
}

}  // namespace qv::ff2::detail
