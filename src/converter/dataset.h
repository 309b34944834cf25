// The dataset layer the converter's engines offer to the transfer code: field and index definitions, a
// typed value, and a navigable dataset that can be read (source) or appended to (target).
#pragma once

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace qv::converter {

// Dataset field types; the order gives the number reported with index fields.
enum class TFieldType : int {
  ftUnknown,
  ftString,
  ftSmallint,
  ftInteger,
  ftWord,
  ftBoolean,
  ftFloat,
  ftCurrency,
  ftBCD,
  ftDate,
  ftTime,
  ftDateTime,
  ftBytes,
  ftVarBytes,
  ftAutoInc,
  ftBlob,
  ftMemo,
  ftGraphic,
  ftFmtMemo,
  ftParadoxOle,
  ftDBaseOle,
  ftTypedBinary,
  ftCursor,
  ftFixedChar,
  ftWideString,
  ftLargeint,
  ftADT,
  ftArray,
  ftReference,
  ftDataSet,
  ftOraBlob,
  ftOraClob,
  ftVariant,
  ftInterface,
  ftIDispatch,
  ftGuid,
  ftTimeStamp,
  ftFMTBcd
};

// "ftString", "ftInteger", ...; FieldTypeFromName gives ftUnknown for an unknown name.
const char* FieldTypeName(TFieldType type);
TFieldType FieldTypeFromName(const std::string& name);
bool IsBlobType(TFieldType type);
bool IsStringType(TFieldType type);  // ftString, ftFixedChar, ftWideString

// A field value. Text is UTF-8; bytes are raw; date-times are day numbers with 1899-12-30 = 0.
struct TNxiValue {
  enum Kind { vNull, vInt, vBool, vFloat, vCurrency, vDateTime, vText, vBytes };
  Kind kind = vNull;
  std::int64_t i = 0;  // vInt; vBool (0/1); vCurrency scaled by 10000
  double d = 0;        // vFloat, vDateTime
  std::string s;       // vText, vBytes

  static TNxiValue Null() { return TNxiValue(); }
  static TNxiValue Int(std::int64_t v) {
    TNxiValue x;
    x.kind = vInt;
    x.i = v;
    return x;
  }
  static TNxiValue Bool(bool v) {
    TNxiValue x;
    x.kind = vBool;
    x.i = v ? 1 : 0;
    return x;
  }
  static TNxiValue Float(double v) {
    TNxiValue x;
    x.kind = vFloat;
    x.d = v;
    return x;
  }
  static TNxiValue Currency(std::int64_t scaled) {
    TNxiValue x;
    x.kind = vCurrency;
    x.i = scaled;
    return x;
  }
  static TNxiValue DateTime(double v) {
    TNxiValue x;
    x.kind = vDateTime;
    x.d = v;
    return x;
  }
  static TNxiValue Text(std::string v) {
    TNxiValue x;
    x.kind = vText;
    x.s = std::move(v);
    return x;
  }
  static TNxiValue Bytes(std::string v) {
    TNxiValue x;
    x.kind = vBytes;
    x.s = std::move(v);
    return x;
  }
  bool IsNull() const { return kind == vNull; }

  // Conversions in the manner of a variant; raise EConvertError when the value has no such form.
  std::int64_t AsInteger() const;
  double AsFloat() const;
  bool AsBoolean() const;
  std::string AsText() const;
};

// What became of a record posted through a queue (TNxiDataset::FlushQueued).
struct TNxiPostOutcome {
  int code = 0;  // 0: written; else the error code Post() would have raised (kKeyViolation)
  std::string message;
};

// A field value read in place, as TNxiValue but with its text or bytes not copied: valid during the visit
// that hands it over only.
struct TNxiValueRef {
  TNxiValue::Kind kind = TNxiValue::vNull;
  std::int64_t i = 0;
  double d = 0;
  std::string_view s;

  static TNxiValueRef Of(const TNxiValue& v) { return {v.kind, v.i, v.d, v.s}; }
  TNxiValue Copy() const {
    TNxiValue v;
    v.kind = kind;
    v.i = i;
    v.d = d;
    v.s.assign(s);
    return v;
  }
};

// A database error with the engine's code (9729: key violation).
class EDatabaseError : public std::runtime_error {
 public:
  EDatabaseError(int code, const std::string& message) : std::runtime_error(message), ErrorCode(code) {}
  int ErrorCode;
};

// A value that a field cannot take.
class EConvertError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A stored source value that cannot be read (an invalid date or time); the field is copied as null and
// the loss is reported.
class EUnreadableValue : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

constexpr int kKeyViolation = 9729;

struct TNxiFieldDef {
  std::string Name;
  TFieldType DataType = TFieldType::ftUnknown;
  int Size = 0;
  bool Required = false;
};

struct TNxiIndexDef {
  std::string Name;
  std::vector<std::string> Fields;  // key fields in key order
  bool Descending = false;
  bool CaseInsensitive = false;
  bool Unique = false;
};

// A table opened for a transfer. Source datasets are read from the first record to the end; target
// datasets are appended to. All operations raise EDatabaseError or EConvertError on failure.
class TNxiDataset {
 public:
  virtual ~TNxiDataset() = default;

  virtual const std::vector<TNxiFieldDef>& Fields() const = 0;
  // The dataset's indexes (the primary key of a source table not counted); none unless the engine has them.
  virtual const std::vector<TNxiIndexDef>& Indexes() const {
    static const std::vector<TNxiIndexDef> none;
    return none;
  }
  // Position of the field (case-insensitive) or -1.
  int FieldIndex(const std::string& name) const;

  // Records visible through range and filter.
  virtual std::int64_t RecordCount() = 0;
  virtual bool Eof() = 0;
  virtual void Next() = 0;
  // Value of a field of the current record (source) or of the record being inserted (target).
  virtual TNxiValue GetField(int index) = 0;
  // The same as GetField into a value whose buffer is reused from row to row (for reading whole tables).
  virtual void ReadField(int index, TNxiValue& into) { into = GetField(index); }
  // Reads the fields at `positions` of every record from the current one to the end and calls visit once per
  // record with one value per position (valid during the call): the fastest way through a whole table.
  virtual void ReadRecords(const std::vector<int>& positions,
                           const std::function<void(const TNxiValueRef* values)>& visit) {
    std::vector<TNxiValue> row(positions.size());
    std::vector<TNxiValueRef> refs(positions.size());
    for (; !Eof(); Next()) {
      for (size_t k = 0; k < positions.size(); ++k) {
        ReadField(positions[k], row[k]);
        refs[k] = TNxiValueRef::Of(row[k]);
      }
      visit(refs.data());
    }
  }

  // Starts a new record with all fields null.
  virtual void Insert() = 0;
  // Converts the value to the field's type; EConvertError when it cannot.
  virtual void SetField(int index, const TNxiValue& value) = 0;
  virtual void Post() = 0;
  virtual void Cancel() = 0;

  // Queued posting, for copying many records: like Post(), but the record may wait in the target until
  // FlushQueued (which writes several records per statement). False: not queued, the record is still being
  // inserted and needs Post(). Default: never queues.
  virtual bool PostQueued() { return false; }
  // Writes the queued records in queue order; outcomes gets one entry per record (code 0: written; else the
  // code and text of the error Post() would have raised for it, kKeyViolation). EDatabaseError when the writing
  // failed as a whole: nothing of the queue counts as written, the transaction must be rolled back.
  virtual void FlushQueued(std::vector<TNxiPostOutcome>& outcomes) { outcomes.clear(); }
  // Field `index` of queued record `record` of the last FlushQueued (until the next PostQueued).
  virtual TNxiValue QueuedField(size_t /*record*/, int /*index*/) { return TNxiValue::Null(); }
};

// Days between 1899-12-30 and a calendar date (proleptic Gregorian), and back.
double EncodeDate(int year, int month, int day);
void DecodeDate(double dateTime, int& year, int& month, int& day);
// "yyyy-mm-dd hh:nn:ss"
std::string FormatDateTime(double dateTime);

}  // namespace qv::converter
