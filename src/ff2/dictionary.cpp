// Data dictionary: type facts, the dictionary stream codec (Delphi filer value tags) and normalization.
#include <set>

#include "ff2/internal.h"

namespace qv::ff2 {

// Codes outside the switch, such as a cast from an unknown stream value, fall through to
// "Unknown".
const char* FieldTypeName(FieldType t) {
  switch (t) {
    case FieldType::kBoolean:
      return "Boolean";
    case FieldType::kChar:
      return "Char";
    case FieldType::kWideChar:
      return "WideChar";
    case FieldType::kByte:
      return "Byte";
    case FieldType::kWord16:
      return "Word16";
    case FieldType::kWord32:
      return "Word32";
    case FieldType::kInt8:
      return "Int8";
    case FieldType::kInt16:
      return "Int16";
    case FieldType::kInt32:
      return "Int32";
    case FieldType::kAutoInc:
      return "AutoInc";
    case FieldType::kSingle:
      return "Single";
    case FieldType::kDouble:
      return "Double";
    case FieldType::kExtended:
      return "Extended";
    case FieldType::kComp:
      return "Comp";
    case FieldType::kCurrency:
      return "Currency";
    case FieldType::kStDate:
      return "StDate";
    case FieldType::kStTime:
      return "StTime";
    case FieldType::kDateTime:
      return "DateTime";
    case FieldType::kBlob:
      return "BLOB";
    case FieldType::kBlobMemo:
      return "BLOBMemo";
    case FieldType::kBlobFmtMemo:
      return "BLOBFmtMemo";
    case FieldType::kBlobOleObj:
      return "BLOBOLEObj";
    case FieldType::kBlobGraphic:
      return "BLOBGraphic";
    case FieldType::kBlobDbsOleObj:
      return "BLOBDBSOLEObj";
    case FieldType::kBlobTypedBin:
      return "BLOBTypedBin";
    case FieldType::kBlobFile:
      return "BLOBFile";
    case FieldType::kByteArray:
      return "ByteArray";
    case FieldType::kShortString:
      return "ShortString";
    case FieldType::kShortAnsiStr:
      return "ShortAnsiStr";
    case FieldType::kNullString:
      return "NullString";
    case FieldType::kNullAnsiStr:
      return "NullAnsiStr";
    case FieldType::kWideString:
      return "WideString";
  }
  return "Unknown";
}

// The accepted codes are 0 to 25 and 45 to 50. A decoded type in the gap or beyond is reported as
// damage.
bool IsKnownFieldType(int code) { return (code >= 0 && code <= 25) || (code >= 45 && code <= 50); }
// BLOB kinds are codes 18 to 25, and the string kinds below are codes 46 to 50.
bool IsBlobType(FieldType t) { return static_cast<int>(t) >= 18 && static_cast<int>(t) <= 25; }
bool IsStringType(FieldType t) { return static_cast<int>(t) >= 46 && static_cast<int>(t) <= 50; }

// Returns the stored byte width of a field. Scalar types have fixed widths, and byte arrays take
// units. Narrow strings take units plus one (40 gives 41), and wide strings take two bytes per
// unit plus two (30 gives 62). BLOB fields take an 8-byte slot, and anything else takes 0.
int FieldLengthFor(FieldType t, int units) {
  switch (t) {
    case FieldType::kBoolean:
    case FieldType::kChar:
    case FieldType::kByte:
    case FieldType::kInt8:
      return 1;
    case FieldType::kWideChar:
    case FieldType::kWord16:
    case FieldType::kInt16:
      return 2;
    case FieldType::kWord32:
    case FieldType::kInt32:
    case FieldType::kAutoInc:
    case FieldType::kSingle:
    case FieldType::kStDate:
    case FieldType::kStTime:
      return 4;
    case FieldType::kDouble:
    case FieldType::kComp:
    case FieldType::kCurrency:
    case FieldType::kDateTime:
      return 8;
    case FieldType::kExtended:
      return 10;
    case FieldType::kByteArray:
      return units;
    case FieldType::kShortString:
    case FieldType::kShortAnsiStr:
    case FieldType::kNullString:
    case FieldType::kNullAnsiStr:
      return units + 1;
    case FieldType::kWideString:
      return 2 * (units + 1);
    default:
      return IsBlobType(t) ? 8 : 0;
  }
}

// The data part is at least 8 bytes, plus one byte per eight fields rounded up: 10 fields with a
// logical length of 5 give 8 + 2 = 10.
int Dictionary::RecordLength() const {
  const int n = static_cast<int>(fields.size());
  return (logical_record_length < 8 ? 8 : logical_record_length) + (n + 7) / 8;
}

// Matching goes through detail::IEquals; the first match wins, and -1 means no field matched.
int Dictionary::FindField(const std::string& name) const {
  for (size_t i = 0; i < fields.size(); ++i)
    if (detail::IEquals(fields[i].name, name)) return static_cast<int>(i);
  return -1;
}

int Dictionary::FindIndex(const std::string& name) const {
  for (size_t i = 0; i < indexes.size(); ++i)
    if (detail::IEquals(indexes[i].name, name)) return static_cast<int>(i);
  return -1;
}

namespace {

// Index 0 has no key fields and an 8-byte key. Both NormalizeDictionary and DecodeDictionary place
// it first.
IndexDef SequentialIndex() {
  IndexDef ix;
  ix.number = 0;
  ix.name = "Sequential Access Index";
  ix.key_length = 8;
  return ix;
}

}  // namespace

// Checks a dictionary built in code and fills in its derived parts: the default file, field
// offsets and lengths, the logical record length, index numbers and key lengths. Fields are
// handled before indexes because key lengths add up field lengths. It returns at the first
// problem, leaving d partly updated.
Status NormalizeDictionary(Dictionary* d) {
  auto bad = [](const std::string& m) { return Status(kBadDictionary, m); };
  if (d->fields.empty()) return bad("The table has no fields");
  // A table with no file list gets one data file with 4096-byte blocks.
  if (d->files.empty()) d->files.push_back(FileDef{"Data/DataDict File", "FF2", 4096, 0});
  int offset = 0;
  std::set<std::string> names;
  for (FieldDef& f : d->fields) {
    if (!IsKnownFieldType(static_cast<int>(f.type))) return bad("Field \"" + f.name + "\" has an unknown type");
    // Uniqueness is checked on ASCII upper-cased names, so "Name" and "NAME" collide.
    if (f.name.empty() || !names.insert(detail::AsciiUpper(f.name)).second)
      return bad("Field name \"" + f.name + "\" is empty or not unique");
    // Every string type must have 1 to 255 units here.
    if (IsStringType(f.type) && (f.units < 1 || f.units > 255 || (f.type == FieldType::kWideString && f.units > 32766)))
      return bad("Field \"" + f.name + "\": string length out of range");
    if (f.type == FieldType::kByteArray && (f.units < 1 || f.units > 65535))
      return bad("Field \"" + f.name + "\": byte array length out of range");
    if (f.type == FieldType::kAutoInc && f.required) return bad("AutoInc field \"" + f.name + "\" cannot be required");
    f.length = FieldLengthFor(f.type, f.units);
    f.offset = offset;
    offset += f.length;
  }
  d->logical_record_length = offset;
  // A sequential index is added in front unless the first index already has no key fields and is
  // not user-defined. Callers may therefore pass only their own indexes, as the benchmark does.
  if (d->indexes.empty() || !d->indexes[0].fields.empty() || d->indexes[0].user_defined)
    d->indexes.insert(d->indexes.begin(), SequentialIndex());
  // The 256 entries include index 0, which leaves room for at most 255 others.
  if (d->indexes.size() > 256) return bad("More than 255 indexes");
  std::set<std::string> inames;
  for (size_t i = 0; i < d->indexes.size(); ++i) {
    IndexDef& ix = d->indexes[i];
    // Index numbers are reassigned by position, replacing whatever the caller set.
    ix.number = static_cast<int>(i);
    if (!inames.insert(detail::AsciiUpper(ix.name)).second) return bad("Index name \"" + ix.name + "\" is not unique");
    if (ix.file < 0 || ix.file >= static_cast<int>(d->files.size()))
      return bad("Index \"" + ix.name + "\": bad file number");
    if (i == 0) {
      ix.key_length = 8;
      continue;
    }
    // User-defined indexes keep the key length the caller gave.
    if (ix.user_defined) continue;
    if (ix.fields.empty() || ix.fields.size() > 16) return bad("Index \"" + ix.name + "\" needs 1 to 16 key fields");
    int len = 0;
    for (const IndexField& k : ix.fields) {
      if (k.field < 0 || k.field >= static_cast<int>(d->fields.size()))
        return bad("Index \"" + ix.name + "\" names a field that does not exist");
      if (IsBlobType(d->fields[k.field].type)) return bad("Index \"" + ix.name + "\" uses a BLOB field");
      len += d->fields[k.field].length;
    }
    // One byte is added per eight key fields, so a single Int32 key field gives 4 + 1 = 5.
    ix.key_length = len + (static_cast<int>(ix.fields.size()) + 7) / 8;
    if (ix.key_length > 1024) return bad("Index \"" + ix.name + "\": key longer than 1024 bytes");
  }
  return Status::Ok();
}

namespace detail {

namespace {

// Reads tagged values from the dictionary stream. After the first failure it records the error,
// and later reads return 0, false or empty, so callers can read a whole group and check ok() once.
// It holds a reference to the string, which must outlive the reader.
class StreamReader {
 public:
  explicit StreamReader(const std::string& s) : s_(s) {}
  bool ok() const { return ok_; }
  size_t pos() const { return pos_; }
  bool AtEnd() const { return pos_ >= s_.size(); }
  int Peek() const { return pos_ < s_.size() ? static_cast<uint8_t>(s_[pos_]) : -1; }

  // Tag 2 is a signed byte, tag 3 a 16-bit value and tag 4 a 32-bit value, each sign-extended to
  // int64.
  int64_t Int() {
    const int tag = Byte();
    if (tag == 2) return static_cast<int8_t>(Byte());
    if (tag == 3) {
      const uint8_t* p = Take(2);
      return p ? static_cast<int16_t>(U16(p)) : 0;
    }
    if (tag == 4) {
      const uint8_t* p = Take(4);
      return p ? I32(p) : 0;
    }
    Fail("integer expected");
    return 0;
  }
  // Tag 8 is false and tag 9 is true; any other byte is an error.
  bool Bool() {
    const int tag = Byte();
    if (tag == 8) return false;
    if (tag == 9) return true;
    Fail("boolean expected");
    return false;
  }
  std::string Str() {
    const int tag = Byte();
    std::string out;
    // Tag 6 has one length byte followed by up to 255 bytes, which are converted from ANSI.
    if (tag == 6) {
      const int n = Byte();
      const uint8_t* p = Take(n);
      if (p) out = Cut(AnsiToUtf8(reinterpret_cast<const char*>(p), n));
    } else if (tag == 0x0C || tag == 0x14) {
      const uint8_t* pl = Take(4);
      const uint32_t n = pl ? U32(pl) : 0;
      const uint8_t* p = Take(n);
      if (p) {
        std::string raw(reinterpret_cast<const char*>(p), n);
        out = Cut(tag == 0x14 ? raw : AnsiToUtf8(raw.data(), raw.size()));
      }
    } else if (tag == 0x12) {
      const uint8_t* pl = Take(4);
      const uint32_t n = pl ? U32(pl) : 0;
      // Tag 0x12 counts UTF-16 units. A count larger than the whole stream is refused before it is
      // doubled into a byte count.
      const uint8_t* p = n <= s_.size() ? Take(static_cast<size_t>(n) * 2) : (Fail("string too long"), nullptr);
      if (p) out = Cut(Utf16ToUtf8(p, n));
    } else {
      Fail("string expected");
    }
    return out;
  }
  std::string Raw(size_t n) {
    const uint8_t* p = Take(n);
    return p ? std::string(reinterpret_cast<const char*>(p), n) : std::string();
  }
  const std::string& error() const { return error_; }
  // Only the first error message is kept, with its position. The position then moves to the end,
  // so every later Take fails.
  void Fail(const std::string& why) {
    if (ok_) error_ = why + " at byte " + std::to_string(pos_);
    ok_ = false;
    pos_ = s_.size();
  }

 private:
  static std::string Cut(std::string s) {  // text after an embedded NUL is junk
    const size_t z = s.find('\0');
    if (z != std::string::npos) s.resize(z);
    return s;
  }
  int Byte() {
    const uint8_t* p = Take(1);
    return p ? *p : -1;
  }
  const uint8_t* Take(size_t n) {
    // The test is written as n > size - pos so that pos + n cannot wrap; pos never exceeds size.
    if (!ok_ || n > s_.size() - pos_) {
      Fail("unexpected end of the dictionary");
      return nullptr;
    }
    const uint8_t* p = reinterpret_cast<const uint8_t*>(s_.data()) + pos_;
    pos_ += n;
    return p;
  }
  const std::string& s_;
  size_t pos_ = 0;
  bool ok_ = true;
  std::string error_;
};

}  // namespace

// Parses the stream in the order EncodeDictionary writes it: the encryption flag, files, fields,
// the logical record length, then indexes from number 1. The sequential index 0 is created here,
// not read. Afterwards offsets, lengths and key lengths are recomputed and compared, so a stream
// that parses but does not fit together is refused.
Result<Dictionary> DecodeDictionary(const std::string& stream) {
  StreamReader r(stream);
  Dictionary d;
  auto bad = [](const std::string& what) {
    return Result<Dictionary>(Status(kBadDictionary, "Dictionary damaged: " + what));
  };
  d.encrypted = r.Bool();
  const int64_t file_count = r.Int();
  if (!r.ok() || file_count < 1 || file_count > 256) return bad(r.ok() ? "bad file count" : r.error());
  for (int64_t i = 0; i < file_count && r.ok(); ++i) {
    FileDef f;
    f.description = r.Str();
    f.extension = r.Str();
    f.block_size = static_cast<int>(r.Int());
    f.type = static_cast<int>(r.Int());
    d.files.push_back(f);
  }
  const int64_t field_count = r.Int();
  // Each field reads at least one byte, so a count above the stream size cannot be met, and this
  // bound stops a huge loop on garbage.
  if (!r.ok() || field_count < 1 || field_count > static_cast<int64_t>(stream.size()))
    return bad(r.ok() ? "bad field count" : r.error());
  for (int64_t i = 0; i < field_count && r.ok(); ++i) {
    FieldDef f;
    f.name = r.Str();
    f.description = r.Str();
    f.units = static_cast<int>(r.Int());
    f.decimals = static_cast<int>(r.Int());
    f.offset = static_cast<int>(r.Int());
    f.length = static_cast<int>(r.Int());
    const int type = static_cast<int>(r.Int());
    f.type = static_cast<FieldType>(type);
    f.required = r.Bool();
    // A read failure ends the loop; the error is returned at the r.ok() check after the index
    // count.
    if (!r.ok()) break;
    if (!IsKnownFieldType(type)) return bad("field \"" + f.name + "\" has unknown type " + std::to_string(type));
    if (f.length <= 0 || f.offset < 0 || f.length > 65536 * 2 + 2)
      return bad("field \"" + f.name + "\" has a bad length");
    f.has_validity = r.Bool();
    if (f.has_validity) {
      f.picture = r.Str();
      const bool has_min = r.Bool(), has_max = r.Bool(), has_def = r.Bool();
      // Each raw bound or default is exactly f.length bytes, which is why the length was checked
      // before these reads.
      if (has_min) f.min_raw = r.Raw(f.length);
      if (has_max) f.max_raw = r.Raw(f.length);
      if (has_def) f.default_raw = r.Raw(f.length);
    }
    d.fields.push_back(std::move(f));
  }
  d.logical_record_length = static_cast<int>(r.Int());
  const int64_t index_count = r.Int();
  if (!r.ok()) return bad(r.error());
  if (index_count < 1 || index_count > 256) return bad("bad index count");
  d.indexes.push_back(SequentialIndex());
  for (int64_t i = 1; i < index_count && r.ok(); ++i) {
    IndexDef ix;
    ix.number = static_cast<int>(i);
    ix.name = r.Str();
    ix.description = r.Str();
    ix.file = static_cast<int>(r.Int());
    ix.key_length = static_cast<int>(r.Int());
    const int64_t n = r.Int();
    if (!r.ok()) break;
    // A count of -1 marks a user-defined index that has no key-field list.
    if (n == -1) {
      ix.user_defined = true;
    } else if (n < 1 || n > 16) {
      return bad("index \"" + ix.name + "\" has a bad key field count");
    } else {
      for (int64_t k = 0; k < n && r.ok(); ++k) {
        IndexField kf;
        kf.field = static_cast<int>(r.Int());
        // A helper is optional and present only when the next byte is the short-string tag. This
        // matches the encoder, which writes a helper only when it is non-empty.
        if (r.Peek() == 0x06) kf.helper = r.Str();
        ix.fields.push_back(kf);
      }
    }
    ix.allow_duplicates = r.Bool();
    ix.ascending = r.Bool();
    ix.case_insensitive = r.Bool();
    d.indexes.push_back(std::move(ix));
  }
  if (!r.ok()) return bad(r.error());
  // Consistency: offsets contiguous, key fields valid, key lengths by formula.
  int offset = 0;
  for (const FieldDef& f : d.fields) {
    if (f.offset != offset) return bad("field \"" + f.name + "\" is not at its expected offset");
    // Only scalar and BLOB widths are checked against FieldLengthFor; string and byte-array widths
    // are taken as stored.
    if (f.length != FieldLengthFor(f.type, f.units) && !(IsStringType(f.type) || f.type == FieldType::kByteArray))
      return bad("field \"" + f.name + "\" has a length that does not fit its type");
    offset += f.length;
  }
  if (offset != d.logical_record_length) return bad("record length does not match the fields");
  for (const IndexDef& ix : d.indexes) {
    if (ix.file < 0 || ix.file >= static_cast<int>(d.files.size()))
      return bad("index \"" + ix.name + "\" names a file that does not exist");
    int len = 0;
    for (const IndexField& k : ix.fields) {
      if (k.field < 0 || k.field >= static_cast<int>(d.fields.size()))
        return bad("index \"" + ix.name + "\" names a field that does not exist");
      len += d.fields[k.field].length;
    }
    // Index 0 has no fields and so skips the key-length comparison.
    if (!ix.fields.empty() && ix.key_length != len + (static_cast<int>(ix.fields.size()) + 7) / 8)
      return bad("index \"" + ix.name + "\" has a key length that does not match its fields");
  }
  // Defaults are rendered only after the whole dictionary has passed these checks.
  for (FieldDef& f : d.fields) RenderDefault(&f);
  return d;
}

namespace {

// Uses the smallest tag that holds v: 100 gives 02 64, 200 gives 03 C8 00, and 40000 gives tag 4
// with four bytes, low byte first.
void PutInt(std::string* s, int64_t v) {
  if (v >= -128 && v <= 127) {
    s->push_back(2);
    s->push_back(static_cast<char>(v));
  } else if (v >= -32768 && v <= 32767) {
    s->push_back(3);
    s->push_back(static_cast<char>(v & 0xFF));
    s->push_back(static_cast<char>((v >> 8) & 0xFF));
  } else {
    s->push_back(4);
    for (int i = 0; i < 4; ++i) s->push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  }
}
void PutBool(std::string* s, bool b) { s->push_back(b ? 9 : 8); }
void PutStr(std::string* s, const std::string& utf8) {
  std::string a;
  // Text that cannot be converted to ANSI is stored as "?". Longer text is cut to 255 bytes to fit
  // the one-byte length.
  if (!Utf8ToAnsi(utf8, &a)) a = "?";
  if (a.size() > 255) a.resize(255);
  s->push_back(6);
  s->push_back(static_cast<char>(a.size()));
  *s += a;
}

}  // namespace

std::string EncodeDictionary(const Dictionary& d) {
  std::string s;
  // The encryption flag is always written as false.
  PutBool(&s, false);
  PutInt(&s, static_cast<int64_t>(d.files.size()));
  for (const FileDef& f : d.files) {
    PutStr(&s, f.description);
    PutStr(&s, f.extension);
    PutInt(&s, f.block_size);
    PutInt(&s, f.type);
  }
  PutInt(&s, static_cast<int64_t>(d.fields.size()));
  for (const FieldDef& f : d.fields) {
    PutStr(&s, f.name);
    PutStr(&s, f.description);
    PutInt(&s, f.units);
    PutInt(&s, f.decimals);
    PutInt(&s, f.offset);
    PutInt(&s, f.length);
    PutInt(&s, static_cast<int>(f.type));
    PutBool(&s, f.required);
    // The validity block is written whenever any part of it is set, even when has_validity is
    // false, so those values are kept.
    const bool vc = f.has_validity || f.min_raw || f.max_raw || f.default_raw || !f.picture.empty();
    PutBool(&s, vc);
    if (vc) {
      PutStr(&s, f.picture);
      PutBool(&s, f.min_raw.has_value());
      PutBool(&s, f.max_raw.has_value());
      PutBool(&s, f.default_raw.has_value());
      for (const auto* raw : {&f.min_raw, &f.max_raw, &f.default_raw}) {
        if (!*raw) continue;
        std::string b = **raw;
        // Each value is padded or cut to exactly f.length bytes, because the decoder reads that
        // many.
        b.resize(static_cast<size_t>(f.length), '\0');
        s += b;
      }
    }
  }
  PutInt(&s, d.logical_record_length);
  // The count includes index 0, but only indexes from 1 on are written, since the decoder
  // re-creates index 0. This expects d.indexes[0] to be the sequential index, as
  // NormalizeDictionary arranges.
  PutInt(&s, static_cast<int64_t>(d.indexes.size()));
  for (size_t i = 1; i < d.indexes.size(); ++i) {
    const IndexDef& ix = d.indexes[i];
    PutStr(&s, ix.name);
    PutStr(&s, ix.description);
    PutInt(&s, ix.file);
    PutInt(&s, ix.key_length);
    PutInt(&s, ix.user_defined ? -1 : static_cast<int64_t>(ix.fields.size()));
    for (const IndexField& k : ix.fields) {
      PutInt(&s, k.field);
      if (!k.helper.empty()) PutStr(&s, k.helper);
    }
    PutBool(&s, ix.allow_duplicates);
    PutBool(&s, ix.ascending);
    PutBool(&s, ix.case_insensitive);
  }
  return s;
}

}  // namespace detail
}  // namespace qv::ff2
