/*
 * Compares UTF-8 text keys for SQLite indexes and for callers outside SQLite, by rules that depend
 * on nothing but this code. A collation name is parsed into Flags. A plain ignore-case name
 * compares code points after simple case folding. A locale name turns each text into Elements
 * (primary letter weight, secondary accent, tertiary case and width) and compares them level by
 * level, then by ignored hyphens and apostrophes, then by bytes. InstallCollations makes SQLite
 * call NeedCollation for each unknown name on first use, and NeedCollation registers a comparator
 * that holds its own heap copy of the Flags.
 */
#include "tablestore/collation.h"

#include <sqlite3.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "tablestore/internal.h"

namespace qv::ts::internal {

namespace {

// Options decoded from a collation name by ParseName. locale selects CompareLocale over
// CompareNoCase; each other flag switches off one comparison level, except string_sort, which
// keeps hyphens and apostrophes as ordinary characters.
struct Flags {
  bool locale = false;
  bool ignore_case = false;
  bool non_space = false;  // ignore accents
  bool symbols = false;    // ignore symbols / punctuation / white space
  bool width = false;      // ignore width
  bool string_sort = false;
};

// Accent classes (secondary weights). 0 = none.
enum Accent : uint8_t {
  // The values are the secondary weights, so declaration order is the sort order of accents: an
  // unaccented letter (0) sorts before a grave, a grave before an acute, and so on.
  kNone = 0,
  kGrave,
  kAcute,
  kCirc,
  kTilde,
  kUmlaut,
  kRing,
  kCedilla,
  kStroke,
  kMacron,
  kBreve,
  kOgonek,
  kDot,
  kCaron,
  kDAcute,
  kLigature,
  kOther
};

// One table row: the capital and small code points share one base spelling and one accent. A zero
// in upper or lower means the row has no such form; for example ß has only a small form and U+0130
// only a capital one.
struct Letter {
  uint16_t upper;    // upper-case code point (0 = none)
  uint16_t lower;    // lower-case code point
  const char* base;  // one or two ASCII lower-case letters
  Accent accent;
};

// Latin-1 and Latin Extended-A letters: base letters and accent class. Umlauts expand to base + "e"
// (German phone book), ß to "ss", ligatures to their letters.
constexpr Letter kLetters[] = {
    {0xC0, 0xE0, "a", kGrave},       {0xC1, 0xE1, "a", kAcute},       {0xC2, 0xE2, "a", kCirc},
    {0xC3, 0xE3, "a", kTilde},       {0xC4, 0xE4, "ae", kUmlaut},     {0xC5, 0xE5, "a", kRing},
    {0xC6, 0xE6, "ae", kLigature},   {0xC7, 0xE7, "c", kCedilla},     {0xC8, 0xE8, "e", kGrave},
    {0xC9, 0xE9, "e", kAcute},       {0xCA, 0xEA, "e", kCirc},        {0xCB, 0xEB, "e", kUmlaut},
    {0xCC, 0xEC, "i", kGrave},       {0xCD, 0xED, "i", kAcute},       {0xCE, 0xEE, "i", kCirc},
    {0xCF, 0xEF, "i", kUmlaut},      {0xD0, 0xF0, "d", kStroke},      {0xD1, 0xF1, "n", kTilde},
    {0xD2, 0xF2, "o", kGrave},       {0xD3, 0xF3, "o", kAcute},       {0xD4, 0xF4, "o", kCirc},
    {0xD5, 0xF5, "o", kTilde},       {0xD6, 0xF6, "oe", kUmlaut},     {0xD8, 0xF8, "o", kStroke},
    {0xD9, 0xF9, "u", kGrave},       {0xDA, 0xFA, "u", kAcute},       {0xDB, 0xFB, "u", kCirc},
    {0xDC, 0xFC, "ue", kUmlaut},     {0xDD, 0xFD, "y", kAcute},       {0xDE, 0xFE, "th", kLigature},
    {0, 0xDF, "ss", kLigature},      {0x178, 0xFF, "y", kUmlaut},     {0x100, 0x101, "a", kMacron},
    {0x102, 0x103, "a", kBreve},     {0x104, 0x105, "a", kOgonek},    {0x106, 0x107, "c", kAcute},
    {0x108, 0x109, "c", kCirc},      {0x10A, 0x10B, "c", kDot},       {0x10C, 0x10D, "c", kCaron},
    {0x10E, 0x10F, "d", kCaron},     {0x110, 0x111, "d", kStroke},    {0x112, 0x113, "e", kMacron},
    {0x114, 0x115, "e", kBreve},     {0x116, 0x117, "e", kDot},       {0x118, 0x119, "e", kOgonek},
    {0x11A, 0x11B, "e", kCaron},     {0x11C, 0x11D, "g", kCirc},      {0x11E, 0x11F, "g", kBreve},
    {0x120, 0x121, "g", kDot},       {0x122, 0x123, "g", kCedilla},   {0x124, 0x125, "h", kCirc},
    {0x126, 0x127, "h", kStroke},    {0x128, 0x129, "i", kTilde},     {0x12A, 0x12B, "i", kMacron},
    {0x12C, 0x12D, "i", kBreve},     {0x12E, 0x12F, "i", kOgonek},    {0x130, 0, "i", kDot},
    {0, 0x131, "i", kOther},         {0x132, 0x133, "ij", kLigature}, {0x134, 0x135, "j", kCirc},
    {0x136, 0x137, "k", kCedilla},   {0, 0x138, "k", kOther},         {0x139, 0x13A, "l", kAcute},
    {0x13B, 0x13C, "l", kCedilla},   {0x13D, 0x13E, "l", kCaron},     {0x13F, 0x140, "l", kDot},
    {0x141, 0x142, "l", kStroke},    {0x143, 0x144, "n", kAcute},     {0x145, 0x146, "n", kCedilla},
    {0x147, 0x148, "n", kCaron},     {0, 0x149, "n", kOther},         {0x14A, 0x14B, "n", kOther},
    {0x14C, 0x14D, "o", kMacron},    {0x14E, 0x14F, "o", kBreve},     {0x150, 0x151, "o", kDAcute},
    {0x152, 0x153, "oe", kLigature}, {0x154, 0x155, "r", kAcute},     {0x156, 0x157, "r", kCedilla},
    {0x158, 0x159, "r", kCaron},     {0x15A, 0x15B, "s", kAcute},     {0x15C, 0x15D, "s", kCirc},
    {0x15E, 0x15F, "s", kCedilla},   {0x160, 0x161, "s", kCaron},     {0x162, 0x163, "t", kCedilla},
    {0x164, 0x165, "t", kCaron},     {0x166, 0x167, "t", kStroke},    {0x168, 0x169, "u", kTilde},
    {0x16A, 0x16B, "u", kMacron},    {0x16C, 0x16D, "u", kBreve},     {0x16E, 0x16F, "u", kRing},
    {0x170, 0x171, "u", kDAcute},    {0x172, 0x173, "u", kOgonek},    {0x174, 0x175, "w", kCirc},
    {0x176, 0x177, "y", kCirc},      {0x179, 0x17A, "z", kAcute},     {0x17B, 0x17C, "z", kDot},
    {0x17D, 0x17E, "z", kCaron},     {0, 0x17F, "s", kOther},
};

// Lookup table for U+00C0..U+017F.
struct LetterIndex {
  // The capital and small code points of a row both point at the same Letter, so index c - 0xC0
  // finds the row from either form; code points with no row stay null. Example: 0xC4 and 0xE4 both
  // map to the row with base "ae".
  const Letter* entry[0x180 - 0xC0] = {};
  // True only at a row's capital form. FoldCase (for U+0100..U+017F) and BuildElements (for every
  // table letter) read case from here.
  bool upper[0x180 - 0xC0] = {};
  LetterIndex() {
    for (const Letter& l : kLetters) {
      // A zero form, or a code point outside U+00C0..U+017F, fails the range check and adds no
      // index entry.
      if (l.upper >= 0xC0 && l.upper < 0x180) {
        entry[l.upper - 0xC0] = &l;
        upper[l.upper - 0xC0] = true;
      }
      if (l.lower >= 0xC0 && l.lower < 0x180) entry[l.lower - 0xC0] = &l;
    }
  }
};
// Built once, on the first call, and only read afterwards.
const LetterIndex& Letters() {
  static const LetterIndex idx;
  return idx;
}

// Simple case folding (to lower case) used by every ignore-case comparison. Returns the folded code point.
uint32_t FoldCase(uint32_t c) {
  // In ASCII only A-Z change, by +32, so 'Q' (0x51) folds to 'q' (0x71).
  if (c < 0x80) return (c >= 'A' && c <= 'Z') ? c + 32 : c;
  // Latin-1 capitals from 0xC0 to 0xDE sit 32 below their small forms; 0xD7 is the multiplication
  // sign, which has no case.
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return c + 32;
  // Latin Extended-A pairs are not a fixed distance apart, so the table supplies the small form. A
  // small letter, or a capital whose row has no small form (0x130), is returned unchanged.
  if (c >= 0x100 && c < 0x180) {
    const Letter* l = Letters().entry[c - 0xC0];
    if (l && Letters().upper[c - 0xC0] && l->lower) return l->lower;
    return c;
  }
  // U+03A2 is unassigned and is left as it is.
  if (c >= 0x391 && c <= 0x3AB && c != 0x3A2) return c + 32;  // Greek
  if (c >= 0x410 && c <= 0x42F) return c + 32;                // Cyrillic
  // U+0400..U+040F have their small forms 80 higher; for example 0x401 folds to 0x451.
  if (c >= 0x400 && c <= 0x40F) return c + 80;
  if (c >= 0xFF21 && c <= 0xFF3A) return c + 32;  // full-width Latin
  return c;
}

// Upper case means any code point that folding changes, so ß (which has no capital) and signs
// count as not upper.
bool IsUpper(uint32_t c) { return FoldCase(c) != c; }

// Collation element of the locale ordering.
struct Element {
  // Sort order: symbols and spaces (0x100 + code point) first, then digits, then Latin letters,
  // then every other character by its folded code point.
  uint32_t primary;
  // Accent class of the first element of a table letter; zero for every other element.
  uint8_t secondary;
  uint8_t tertiary;  // bit 0: upper case, bit 1: full width
};

// Primary weight bases. Letters step by 16, so 'a' = 0x9000, 'b' = 0x9010 and 'z' = 0x9190. Digits
// are 0x8000..0x8009. Symbols at 0x100 + c stay below 0x8000 for every code point IsSymbolOrSpace
// accepts (the highest is 0x3100).
constexpr uint32_t kDigitBase = 0x8000;
constexpr uint32_t kLetterBase = 0x9000;
constexpr uint32_t kOtherBase = 0x10000;

// Counted as symbols or spaces: ASCII controls and punctuation, Latin-1 from 0x7B to 0xBF
// (including its controls), the multiplication and division signs, U+2000..U+2BFF and the
// ideographic space. Under the symbols flag these produce no element.
bool IsSymbolOrSpace(uint32_t c) {
  if (c < 0x30) return true;
  if (c >= 0x3A && c <= 0x40) return true;
  if (c >= 0x5B && c <= 0x60) return true;
  if (c >= 0x7B && c <= 0xBF) return true;
  if (c == 0xD7 || c == 0xF7) return true;
  if (c >= 0x2000 && c <= 0x2BFF) return true;  // punctuation, currency, letter-like, arrows, maths, ...
  if (c == 0x3000) return true;
  return false;
}

// Builds the elements of a text. Ignorable hyphens / apostrophes (word sort) go to `ignored` as
// (position, code point) pairs for the fourth level.
// A vector that keeps its first N items on the stack: a comparison of two short keys allocates nothing.
// (No thread_local scratch buffers here: with the MinGW runtime, thread_local objects that have a
// destructor are destroyed after their thread's storage was freed, which corrupts the heap.)
template <typename T, size_t N>
class SmallVector {
 public:
  // heap_ is used only while size_ > N, so clearing it keeps that rule for the next fill.
  void clear() {
    size_ = 0;
    heap_.clear();
  }
  void push_back(const T& v) {
    if (size_ < N) {
      local_[size_] = v;
    } else {
      // On the first overflow the N stack items are copied to heap_, which from then on holds
      // every item; operator[] switches on the same size test. With N = 128, the 129th push copies
      // 128 items and then appends.
      if (size_ == N) heap_.assign(local_, local_ + N);
      heap_.push_back(v);
    }
    ++size_;
  }
  size_t size() const { return size_; }
  const T& operator[](size_t i) const { return size_ <= N ? local_[i] : heap_[i]; }

 private:
  T local_[N];
  size_t size_ = 0;
  std::vector<T> heap_;
};
using Elements = SmallVector<Element, 128>;
using Ignored = SmallVector<uint32_t, 16>;

// Walks the text one code point at a time. pos counts code points from 1, skipped ones included,
// so an ignored character keeps its place in the original text. Each character gives zero, one or
// two elements. Example: "Äb" gives {0x9000, kUmlaut, 1}, {0x9040, 0, 1}, {0x9010, 0, 0}.
void BuildElements(const Flags& f, std::string_view s, Elements* out, Ignored* ignored) {
  out->clear();
  ignored->clear();
  size_t p = 0;
  uint32_t pos = 0;
  while (p < s.size()) {
    int32_t cpi = NextCodePoint(s, &p);
    ++pos;
    // An undecodable byte sequence (negative result) weighs as U+FFFD, so it sorts among the other
    // characters.
    uint32_t c = cpi < 0 ? 0xFFFD : static_cast<uint32_t>(cpi);
    uint8_t width = 0;
    // Full-width forms U+FF01..U+FF5E map onto ASCII 0x21..0x7E, and the ideographic space maps
    // onto ' '. Both keep tertiary bit 1, so width matters only on that level.
    if (c >= 0xFF01 && c <= 0xFF5E) {
      c -= 0xFEE0;
      width = 2;
    } else if (c == 0x3000) {
      c = ' ';
      width = 2;
    }
    // In word sort, hyphen, apostrophe and soft hyphen produce no element but are kept as a
    // (position, code point) pair. So "co-op" and "coop" tie until the fourth level.
    if (!f.string_sort && (c == '-' || c == '\'' || c == 0xAD)) {
      ignored->push_back(pos);
      ignored->push_back(c);
      continue;
    }
    uint8_t upper = IsUpper(c) ? 1 : 0;
    if (c < 0x80) {
      uint32_t l = FoldCase(c);
      if (l >= 'a' && l <= 'z') {
        out->push_back({kLetterBase + (l - 'a') * 16, 0, static_cast<uint8_t>(upper | width)});
      } else if (c >= '0' && c <= '9') {
        out->push_back({kDigitBase + (c - '0'), 0, width});
      } else {
        // Under the symbols flag ASCII punctuation and spaces are dropped, so "a b" and "ab" tie
        // on every level and compare equal.
        if (f.symbols) continue;
        out->push_back({0x100 + c, 0, width});
      }
      continue;
    }
    // Table letters take their case from the table and spread their base over one element per
    // letter; only the first element carries the accent. So "ö" matches "oe" on the primary level
    // and differs from it on the secondary.
    if (c >= 0xC0 && c < 0x180 && Letters().entry[c - 0xC0]) {
      const Letter* l = Letters().entry[c - 0xC0];
      upper = Letters().upper[c - 0xC0] ? 1 : 0;
      bool first = true;
      for (const char* b = l->base; *b; ++b) {
        out->push_back({kLetterBase + static_cast<uint32_t>(*b - 'a') * 16,
                        first ? static_cast<uint8_t>(l->accent) : uint8_t{0}, static_cast<uint8_t>(upper | width)});
        first = false;
      }
      continue;
    }
    if (IsSymbolOrSpace(c)) {
      if (f.symbols) continue;
      out->push_back({0x100 + c, 0, width});
      continue;
    }
    // Any other character (Greek, Cyrillic, CJK, U+FFFD, ...) weighs by its folded code point,
    // above every Latin letter, with its case on the tertiary level.
    out->push_back({kOtherBase + FoldCase(c), 0, static_cast<uint8_t>(upper | width)});
  }
}

int Cmp(uint32_t a, uint32_t b) { return a < b ? -1 : (a > b ? 1 : 0); }

// Levels are checked in order and the first difference decides: primary weights over the common
// length, then element count, then accents (unless non_space), then the case and width bits not
// ignored, then the ignored characters, then the raw bytes. Example: "resume" < "résumé" at the
// second element's secondary (0 < kAcute), and "a" < "A" on the tertiary level unless ignore_case.
int CompareLocale(const Flags& f, std::string_view a, std::string_view b) {
  Elements ea, eb;
  Ignored ia, ib;
  BuildElements(f, a, &ea, &ia);
  BuildElements(f, b, &eb, &ib);
  size_t n = ea.size() < eb.size() ? ea.size() : eb.size();
  for (size_t i = 0; i < n; ++i)
    if (int c = Cmp(ea[i].primary, eb[i].primary)) return c;
  if (ea.size() != eb.size()) return ea.size() < eb.size() ? -1 : 1;
  if (!f.non_space)
    for (size_t i = 0; i < n; ++i)
      if (int c = Cmp(ea[i].secondary, eb[i].secondary)) return c;
  // Bit 0 (case) counts unless ignore_case, and bit 1 (width) unless width; with both flags set
  // the mask is 0 and this level always ties.
  uint8_t mask = static_cast<uint8_t>((f.ignore_case ? 0 : 1) | (f.width ? 0 : 2));
  for (size_t i = 0; i < n; ++i)
    if (int c = Cmp(ea[i].tertiary & mask, eb[i].tertiary & mask)) return c;
  // Fourth level: the ignored hyphens and apostrophes of word sort (fewer first, then by position).
  size_t m = ia.size() < ib.size() ? ia.size() : ib.size();
  // The flat (position, code point) items are compared in order, so the earlier ignored character
  // decides first: "co-op" (position 3) sorts before "coo-p" (position 4).
  for (size_t i = 0; i < m; ++i)
    if (int c = Cmp(ia[i], ib[i])) return c;
  if (ia.size() != ib.size()) return ia.size() < ib.size() ? -1 : 1;
  // With any ignore flag, texts that tie on every level are equal even if their bytes differ;
  // without one, the byte order below keeps distinct texts apart.
  if (f.ignore_case || f.non_space || f.symbols || f.width) return 0;
  // Texts equal on every level but different in bytes (characters outside our tables): byte order.
  int c = std::memcmp(a.data(), b.data(), a.size() < b.size() ? a.size() : b.size());
  if (c) return c < 0 ? -1 : 1;
  return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

// Compares code point by code point after FoldCase. ASCII pairs take a byte fast path with the
// same A-Z fold; otherwise each side decodes one code point, and undecodable input becomes U+FFFD.
// Example: "É" (0xC9) and "é" (0xE9) fold alike and tie. When one text is a prefix of the other,
// the shorter sorts first.
int CompareNoCase(std::string_view a, std::string_view b) {
  size_t pa = 0, pb = 0;
  while (pa < a.size() && pb < b.size()) {
    unsigned char x = static_cast<unsigned char>(a[pa]), y = static_cast<unsigned char>(b[pb]);
    if (x < 0x80 && y < 0x80) {
      ++pa;
      ++pb;
      if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x + 32);
      if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y + 32);
      if (x != y) return x < y ? -1 : 1;
      continue;
    }
    int32_t cx = NextCodePoint(a, &pa), cy = NextCodePoint(b, &pb);
    uint32_t fx = cx < 0 ? 0xFFFD : FoldCase(static_cast<uint32_t>(cx));
    uint32_t fy = cy < 0 ? 0xFFFD : FoldCase(static_cast<uint32_t>(cy));
    if (fx != fy) return fx < fy ? -1 : 1;
  }
  if (pa < a.size()) return 1;
  if (pb < b.size()) return -1;
  return 0;
}

// Accepts exactly "QV1_C", or "QV1_L" followed by any of the letters c, n, s, w, t in any order,
// repeats allowed; "QV1_L" alone is a locale with no options. Any other letter or name returns
// false.
bool ParseName(std::string_view name, Flags* f) {
  if (name == "QV1_C") {
    *f = Flags{};
    f->ignore_case = true;
    return true;
  }
  if (name.substr(0, 5) != "QV1_L") return false;
  *f = Flags{};
  f->locale = true;
  for (char c : name.substr(5)) {
    switch (c) {
      case 'c':
        f->ignore_case = true;
        break;
      case 'n':
        f->non_space = true;
        break;
      case 's':
        f->symbols = true;
        break;
      case 'w':
        f->width = true;
        break;
      case 't':
        f->string_sort = true;
        break;
      default:
        return false;
    }
  }
  return true;
}

// The comparator registered with SQLite. arg is the Flags copy made in NeedCollation, which lives
// until SQLite calls the destructor passed there.
int SqliteCompare(void* arg, int na, const void* a, int nb, const void* b) {
  const Flags* f = static_cast<const Flags*>(arg);
  std::string_view sa(static_cast<const char*>(a), static_cast<size_t>(na));
  std::string_view sb(static_cast<const char*>(b), static_cast<size_t>(nb));
  return f->locale ? CompareLocale(*f, sa, sb) : CompareNoCase(sa, sb);
}

// Called by SQLite for a collation name the connection does not know. Names that ParseName rejects
// stay unregistered, so SQLite reports the collation as missing. The heap copy is handed to SQLite
// together with a deleter for when the collation is dropped.
void NeedCollation(void*, sqlite3* db, int encoding, const char* name) {
  (void)encoding;
  Flags f;
  if (!ParseName(name, &f)) return;
  Flags* copy = new Flags(f);
  sqlite3_create_collation_v2(db, name, SQLITE_UTF8, copy, SqliteCompare,
                              [](void* p) { delete static_cast<Flags*>(p); });
}

}  // namespace

// The inverse of ParseName. Flag letters are appended in the fixed order c, n, s, w, t, so each
// key has exactly one name; a key with ignore_case and ignore_width gives "QV1_Lcw". locale == 0
// means no locale.
std::string CollationName(const KeyField& k) {
  if (k.locale.locale == 0) return k.ignore_case ? "QV1_C" : "BINARY";
  std::string n = "QV1_L";
  if (k.ignore_case) n += 'c';
  if (k.locale.ignore_non_space) n += 'n';
  if (k.locale.ignore_symbols) n += 's';
  if (k.locale.ignore_width) n += 'w';
  if (k.locale.string_sort) n += 't';
  return n;
}

// An unknown name compares bytes and then length, as SQLite's BINARY does, so "ab" < "abc" and "B"
// < "a".
int CompareByName(std::string_view collation, std::string_view a, std::string_view b) {
  Flags f;
  if (!ParseName(collation, &f)) {
    int c = std::memcmp(a.data(), b.data(), a.size() < b.size() ? a.size() : b.size());
    if (c) return c < 0 ? -1 : 1;
    return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
  }
  return f.locale ? CompareLocale(f, a, b) : CompareNoCase(a, b);
}

// Installs only a hook; each collation is built by NeedCollation when a statement or index on this
// connection first names it.
void InstallCollations(sqlite3* db) { sqlite3_collation_needed(db, nullptr, NeedCollation); }

}  // namespace qv::ts::internal
