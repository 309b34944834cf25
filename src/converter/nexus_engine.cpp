/*
 * Target side of the converter built on the table store. It converts values between the
 * converter's TNxiValue and ts::Value, wraps a store table as the TNxiDataset that the transfer
 * reads and writes, and manages three databases: the event database, the browse database and the
 * transfer database. CheckConnection must connect transferDb_ before any transfer call.
 * StoreDataset reads a table in one pass without the cursor only while it still sits on its first
 * record. Events are written in transactions that stay open until a later event or FlushEvents
 * commits them.
 */
#include "converter/nexus_engine.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <exception>

#include "base/encoding.h"
#include "converter/fs_util.h"

namespace qv::converter {
namespace {

constexpr int kStoreVersion = 20000;
constexpr int kDelphiDayOffset = 693594;  // day number of 1899-12-30
// Width of the EventInfo column, and the length WriteEvent cuts event texts to.
constexpr size_t kEventInfoUnits = 511;

// The output is limited to the 1024-byte buffer; snprintf cuts anything longer.
std::string Fmt(const char* format, const std::string& a) {
  char buf[1024];
  std::snprintf(buf, sizeof buf, format, a.c_str());
  return buf;
}

// Store codes for values that do not fit and for failed conversions become EConvertError, the same
// exception ToStoreValue throws; every other status becomes EDatabaseError and keeps its store
// code.
[[noreturn]] void Raise(const Status& s) {
  if (s.code() == ts::kValueDoesNotFit || s.code() == ts::kConversion) throw EConvertError(s.message());
  throw EDatabaseError(s.code(), s.message());
}

void Check(const Status& s) {
  if (!s.ok()) Raise(s);
}

}  // namespace

TFieldType DatasetTypeOfStore(ts::FieldType type) {
  using F = ts::FieldType;
  switch (type) {
    case F::kBoolean:
      return TFieldType::ftBoolean;
    case F::kChar:
    case F::kShortString:
    case F::kNullString:
      return TFieldType::ftString;
    case F::kWideChar:
    case F::kWideString:
      return TFieldType::ftWideString;
    case F::kByte:
    case F::kInt8:
    case F::kInt16:
      return TFieldType::ftSmallint;
    case F::kWord16:
      return TFieldType::ftWord;
    case F::kWord32:
      return TFieldType::ftLargeint;
    case F::kInt32:
      return TFieldType::ftInteger;
    case F::kAutoInc:
      return TFieldType::ftAutoInc;
    case F::kSingle:
    case F::kDouble:
    case F::kExtended:
      return TFieldType::ftFloat;
    case F::kCurrency:
      return TFieldType::ftCurrency;
    case F::kDate:
      return TFieldType::ftDate;
    case F::kTime:
      return TFieldType::ftTime;
    case F::kDateTime:
      return TFieldType::ftDateTime;
    case F::kBlob:
      return TFieldType::ftBlob;
    case F::kBlobMemo:
      return TFieldType::ftMemo;
    case F::kBlobGraphic:
      return TFieldType::ftGraphic;
    case F::kByteArray:
      return TFieldType::ftBytes;
  }
  // Reached only for an enum value that no case lists.
  return TFieldType::ftUnknown;
}

// Non-finite floats are accepted only by float fields. Currency is the value times 10000, rounded.
// Float or DateTime values for date, time and datetime fields are split into a whole day and the
// milliseconds of its fraction. A DateTime bound for a string field is formatted as text. Text
// bound for a memo BLOB is converted to Windows-1252 bytes.
ts::Value ToStoreValue(const TNxiValue& v, ts::FieldType type) {
  using F = ts::FieldType;
  switch (v.kind) {
    case TNxiValue::vNull:
      return ts::Value::Null();
    case TNxiValue::vInt:
      return ts::Value::Int(v.i);
    case TNxiValue::vBool:
      return ts::Value::Bool(v.i != 0);
    case TNxiValue::vCurrency:
      return ts::Value::Currency(v.i);
    case TNxiValue::vFloat:
    case TNxiValue::vDateTime: {
      double d = v.d;
      if (!std::isfinite(d)) {
        if (type == F::kSingle || type == F::kDouble || type == F::kExtended) return ts::Value::Float(d);
        throw EConvertError("value out of range");
      }
      // For example, 1.23456 scales to 12345.6 and is rounded to 12346. Values beyond 9.2e18 are
      // rejected before the cast to std::int64_t.
      if (type == F::kCurrency) {
        double scaled = std::round(d * 10000.0);
        if (std::fabs(scaled) > 9.2e18) throw EConvertError("value out of range");
        return ts::Value::Currency(static_cast<std::int64_t>(scaled));
      }
      // A plain float goes on as a float unless the target is a date or time type; a DateTime
      // value also goes through the conversions below.
      if (v.kind == TNxiValue::vFloat && type != F::kDate && type != F::kTime && type != F::kDateTime)
        return ts::Value::Float(d);
      // floor keeps the fraction non-negative: -0.25 gives day -1 and ms = 0.75 * 86400000 =
      // 64800000.
      double day = std::floor(d);
      long long ms = std::llround((d - day) * 86400000.0);
      // Rounding a fraction just below 1 can give a full 86400000 ms, which is clamped to the last
      // millisecond of the day.
      if (ms >= 86400000) ms = 86399999;
      // The day number is the Delphi day plus kDelphiDayOffset, and it must lie between 1 and
      // ts::kMaxDayNumber.
      if (type == F::kDate) {
        if (day + kDelphiDayOffset < 1 || day + kDelphiDayOffset > ts::kMaxDayNumber)
          throw EConvertError("date out of range");
        return ts::Value::Date(static_cast<std::int32_t>(day + kDelphiDayOffset));
      }
      if (type == F::kTime) return ts::Value::Time(static_cast<std::int32_t>(ms));
      // DateTimeFromDelphi returns nothing for a value the store cannot hold, and that is reported
      // as a conversion error.
      if (type == F::kDateTime) {
        auto dt = ts::DateTimeFromDelphi(d);
        if (!dt) throw EConvertError("date out of range");
        return *dt;
      }
      // A DateTime that reaches this point has a non-date target type: string fields get
      // FormatDateTime's text, all other types get the raw float.
      if (IsStringType(DatasetTypeOfStore(type))) return ts::Value::Text(FormatDateTime(d));
      return ts::Value::Float(d);
    }
    case TNxiValue::vText:
      // Only the memo BLOB is re-encoded; the other BLOB types store the UTF-8 bytes unchanged.
      if (type == F::kBlobMemo) return ts::Value::Bytes(base::Utf8ToCp1252(v.s));
      if (ts::IsBlobType(type)) return ts::Value::Bytes(v.s);
      return ts::Value::Text(v.s);
    case TNxiValue::vBytes:
      return ts::Value::Bytes(v.s);
  }
  return ts::Value::Null();
}

namespace {

// The dataset form of a stored value, read in place: texts and bytes are not copied.
TNxiValueRef RefOfStore(const ts::ValueRef& v) {
  TNxiValueRef r;
  switch (v.kind) {
    case ts::ValueKind::kNull:
      break;
    case ts::ValueKind::kText:
      r.kind = TNxiValue::vText;
      r.s = v.bytes;
      break;
    case ts::ValueKind::kBytes:
      r.kind = TNxiValue::vBytes;
      r.s = v.bytes;
      break;
    case ts::ValueKind::kInt:
      r.kind = TNxiValue::vInt;
      r.i = v.i;
      break;
    case ts::ValueKind::kCurrency:
      r.kind = TNxiValue::vCurrency;
      r.i = v.i;
      break;
    case ts::ValueKind::kBool:
      r.kind = TNxiValue::vBool;
      r.i = v.i != 0 ? 1 : 0;
      break;
    case ts::ValueKind::kFloat:
      r.kind = TNxiValue::vFloat;
      r.d = v.f;
      break;
    // Store dates are day numbers, so subtracting the offset gives the Delphi day; the time of day
    // is 0.
    case ts::ValueKind::kDate:
      r.kind = TNxiValue::vDateTime;
      r.d = static_cast<double>(v.i - kDelphiDayOffset);
      break;
    // Milliseconds of the day become a day fraction; 43200000 gives 0.5.
    case ts::ValueKind::kTime:
      r.kind = TNxiValue::vDateTime;
      r.d = static_cast<double>(v.i) / 86400000.0;
      break;
    case ts::ValueKind::kDateTime:
      r.kind = TNxiValue::vDateTime;
      r.d = ts::DelphiFromDateTime(v.i);
      break;
  }
  return r;
}

// Builds a ValueRef from the value's accessors so that both kinds of stored value share one
// conversion.
TNxiValueRef RefOfStore(const ts::Value& v) {
  ts::ValueRef ref;
  ref.kind = v.kind();
  ref.i = v.as_int();
  ref.f = v.as_float();
  ref.bytes = v.as_string();
  return RefOfStore(ref);
}

// FromStoreValue into a value whose text buffer is reused.
void AssignFromStore(TNxiValue& into, const ts::Value& v) {
  // Only text and bytes touch into.s, so its capacity survives from one read to the next.
  const TNxiValueRef r = RefOfStore(v);
  into.kind = r.kind;
  into.i = r.i;
  into.d = r.d;
  if (r.kind == TNxiValue::vText || r.kind == TNxiValue::vBytes) into.s.assign(r.s);
}

}  // namespace

// Copy turns the in-place reference into a value that owns its text.
TNxiValue FromStoreValue(const ts::Value& v) { return RefOfStore(v).Copy(); }

// The event table's layout; WriteEvent creates the table with it when the table is missing.
ts::Dictionary EventTableDictionary() {
  ts::Dictionary d;
  d.AddField("EventTime", ts::FieldType::kDateTime);
  d.AddField("EventType", ts::FieldType::kWord16, 10);
  d.AddField("EventInfo", ts::FieldType::kNullString, static_cast<int>(kEventInfoUnits));
  return d;
}

// A table of the table store opened for the transfer (or read-only for a verification pass).
class TNxiNexusEngine::StoreDataset : public TNxiDataset {
 public:
  // The field and index definitions are built once from the table's dictionary, and types_ keeps
  // the store types so each access can choose the BLOB and conversion paths by position.
  StoreDataset(std::string name, std::unique_ptr<ts::Table> table) : name_(std::move(name)), table_(std::move(table)) {
    const ts::Dictionary& d = table_->dictionary();
    for (const auto& f : d.fields) {
      TNxiFieldDef def;
      def.Name = f.name;
      def.DataType = DatasetTypeOfStore(f.type);
      // Only string and byte-array fields get a size, EffectiveUnits of the field; every other
      // field gets 0.
      def.Size = ts::IsStringType(f.type) || f.type == ts::FieldType::kByteArray ? ts::EffectiveUnits(f) : 0;
      def.Required = f.required;
      fields_.push_back(def);
      types_.push_back(f.type);
    }
    for (const auto& ix : d.indexes) {
      TNxiIndexDef def;
      def.Name = ix.name;
      for (const auto& k : ix.keys) {
        def.Fields.push_back(k.field);
        // An index counts as descending or case-insensitive when any of its keys is.
        def.Descending = def.Descending || k.descending;
        def.CaseInsensitive = def.CaseInsensitive || k.ignore_case;
      }
      def.Unique = ix.unique;
      indexes_.push_back(def);
    }
    // Puts the cursor on the first record, which the one-pass ReadRecords and Eof both start from.
    table_->First();
  }

  const std::string& name() const { return name_; }
  ts::Table* table() { return table_.get(); }
  const std::vector<TNxiIndexDef>& Indexes() const override { return indexes_; }
  const std::vector<TNxiFieldDef>& Fields() const override { return fields_; }
  std::int64_t RecordCount() override {
    auto n = table_->RecordCount();
    if (!n.ok()) Raise(n.status());
    return *n;
  }
  // True after a one-pass ReadRecords, without a current record, or at the end of the table.
  bool Eof() override { return atEnd_ || !table_->has_record() || table_->eof(); }
  void Next() override {
    moved_ = true;
    // After a one-pass read the table cursor is left where it is, so Eof stays true.
    if (!atEnd_) Check(table_->Next());
  }
  TNxiValue GetField(int index) override {
    if (ts::IsBlobType(types_[index])) {
      // By position: a null BLOB costs no lookup of the field by its name.
      auto blob = table_->GetAt(index);
      if (!blob.ok()) Raise(blob.status());
      if (blob->is_null()) return TNxiValue::Null();
      return TNxiValue::Bytes(blob->as_string());
    }
    // Only browse state needs a current record; in insert or edit state the value being built is
    // read.
    if (table_->state() == ts::Table::State::kBrowse && !table_->has_record())
      throw EDatabaseError(ts::kNoRecord, "Tabelle \"" + name_ + "\": kein aktueller Datensatz");
    return FromStoreValue(table_->ValueAt(index));  // read in place, without a copy of the stored value
  }
  void ReadField(int index, TNxiValue& into) override {
    // Without a record, GetField either throws or reads the value being built.
    if (!table_->has_record()) {
      into = GetField(index);
      return;
    }
    const ts::Value& v = table_->ValueAt(index);
    // The in-place value only tells whether the BLOB is null; the contents are fetched through
    // GetField.
    if (ts::IsBlobType(types_[index])) {
      if (v.is_null())
        into = TNxiValue::Null();
      else
        into = GetField(index);
      return;
    }
    AssignFromStore(into, v);
  }
  void ReadRecords(const std::vector<int>& positions,
                   const std::function<void(const TNxiValueRef* values)>& visit) override {
    // Once the cursor has moved or a record has been inserted, the one-pass read would not start
    // at the current position, so the base implementation is used.
    if (moved_) {
      TNxiDataset::ReadRecords(positions, visit);
      return;
    }
    // Still at the first record: the whole table in one pass, without the cursor, the values read in place.
    std::vector<TNxiValueRef> row(positions.size());
    // The visitor's exception is caught inside the callback and returning false stops the pass. It
    // is rethrown afterwards, ahead of the pass's own status.
    std::exception_ptr failure;
    Status s = table_->ForEachRecordRef([&](const ts::ValueRef* record) {
      try {
        for (size_t k = 0; k < positions.size(); ++k) row[k] = RefOfStore(record[positions[k]]);
        visit(row.data());
        return true;
      } catch (...) {
        failure = std::current_exception();
        return false;
      }
    });
    if (failure) std::rethrow_exception(failure);
    Check(s);
    // Marks every record as read, so Eof is true and a second call takes the base path.
    moved_ = atEnd_ = true;
  }
  void Insert() override {
    // After an insert the one-pass read no longer applies.
    moved_ = true;
    Check(table_->Insert());
  }
  void SetField(int index, const TNxiValue& value) override {
    const ts::FieldType type = types_[index];
    // A non-null BLOB is written by field name through SetBlob; a null BLOB falls through to
    // SetAt.
    if (ts::IsBlobType(type) && !value.IsNull()) {
      ts::Value v = ToStoreValue(value, type);
      Check(table_->SetBlob(fields_[index].Name, v.as_string()));
      return;
    }
    // The common kinds go into a value whose buffer is reused from field to field; the rest converts.
    ts::Value& v = scratch_;
    switch (value.kind) {
      case TNxiValue::vNull:
        v.SetNull();
        break;
      case TNxiValue::vInt:
        v.AssignInt(ts::ValueKind::kInt, value.i);
        break;
      case TNxiValue::vBool:
        v.AssignInt(ts::ValueKind::kBool, value.i != 0);
        break;
      case TNxiValue::vCurrency:
        v.AssignInt(ts::ValueKind::kCurrency, value.i);
        break;
      case TNxiValue::vText:
        // Text goes straight to the table by position, without the scratch value.
        Check(table_->SetTextAt(index, value.s));
        return;
      case TNxiValue::vFloat:
        // A float bound for a float field is assigned in place; any other target, such as currency
        // or date, is converted.
        if (ts::IsFloatType(type))
          v.AssignFloat(value.d);
        else
          v = ToStoreValue(value, type);
        break;
      case TNxiValue::vDateTime:
        // Only a kDateTime field is filled directly, and only when DateTimeFromDelphi accepts the
        // value. Other targets, and out-of-range values, go through ToStoreValue.
        if (auto dt = type == ts::FieldType::kDateTime ? ts::DateTimeFromDelphi(value.d) : std::nullopt)
          v.AssignInt(ts::ValueKind::kDateTime, dt->as_int());
        else
          v = ToStoreValue(value, type);  // converts, or names what does not fit
        break;
      // Covers vBytes.
      default:
        v = ToStoreValue(value, type);
        break;
    }
    Check(table_->SetAt(index, v));
  }
  void Post() override { Check(table_->Post()); }
  // Returns the table's flag from PostQueued; the record itself is written by FlushQueued.
  bool PostQueued() override {
    moved_ = true;
    auto queued = table_->PostQueued();
    Check(queued.status());
    return *queued;
  }
  // One outcome per flushed record, in the order FlushQueue reports them: code 0 for success,
  // otherwise the store code and message.
  void FlushQueued(std::vector<TNxiPostOutcome>& outcomes) override {
    Check(table_->FlushQueue(&flushed_));
    outcomes.resize(flushed_.size());
    for (size_t i = 0; i < flushed_.size(); ++i) {
      outcomes[i].code = flushed_[i].ok() ? 0 : flushed_[i].code();
      if (!flushed_[i].ok()) outcomes[i].message = flushed_[i].message();
    }
  }
  TNxiValue QueuedField(size_t record, int index) override {
    return FromStoreValue(table_->QueuedRecord(record)[static_cast<size_t>(index)]);
  }
  void Cancel() override { table_->Cancel(); }

 private:
  std::string name_;
  std::unique_ptr<ts::Table> table_;
  std::vector<TNxiFieldDef> fields_;
  std::vector<ts::FieldType> types_;
  std::vector<TNxiIndexDef> indexes_;
  ts::Value scratch_;            // SetField's value, reused
  std::vector<Status> flushed_;  // FlushQueued's outcomes, reused
  bool moved_ = false;           // the cursor has left the first record (or a record was inserted)
  bool atEnd_ = false;           // ReadRecords read every record
};

TNxiNexusEngine::TNxiNexusEngine(TNxiCommandLineParser& options, std::string eventFolder)
    : TNxiServerEngine(options, 'n', "Nexus", kNexusBuiltInEntry, kStoreVersion),
      eventFolder_(std::move(eventFolder)) {}

// The open event group is committed first, while the event database and table still exist; the
// tables are then released ahead of the database members.
TNxiNexusEngine::~TNxiNexusEngine() {
  FlushEvents();
  transfer_.reset();
  eventTable_.reset();
  browseTable_.reset();
}

void TNxiNexusEngine::WriteEvent(std::uint8_t kind, const std::string& text, double time) {
  // After the first failure every later event is dropped; EventsDisabled reports this.
  if (eventsFailed_) return;
  try {
    // The event database and table are opened on first use, in eventFolder_ with the "nx1"
    // extension, and the table is created when it is missing.
    if (!eventTable_) {
      if (!eventDb_) {
        auto db = ts::Database::OpenFolder(eventFolder_, "nx1");
        if (!db.ok()) {
          eventsFailed_ = true;
          return;
        }
        eventDb_ = *db;
      }
      if (!eventDb_->TableExists(kEventTableName)) eventDb_->CreateTable(kEventTableName, EventTableDictionary());
      auto t = eventDb_->OpenTable(kEventTableName);
      // If the open fails, the table is created once more and the open retried; a second failure
      // disables events.
      if (!t.ok()) {
        eventDb_->CreateTable(kEventTableName, EventTableDictionary());
        t = eventDb_->OpenTable(kEventTableName);
      }
      if (!t.ok()) {
        eventsFailed_ = true;
        return;
      }
      eventTable_ = std::move(*t);
    }
    // The text column holds 511 Windows-1252 characters: store what fits rather than lose the event.
    std::string ansi = base::Utf8ToCp1252(text);
    // Windows-1252 has one byte per character, so cutting at 511 bytes keeps 511 characters.
    if (ansi.size() > kEventInfoUnits) ansi.resize(kEventInfoUnits);
    // The column is a null-terminated string, so embedded NULs become spaces.
    for (char& c : ansi)
      if (c == '\0') c = ' ';
    // A time the store cannot hold is written as a null EventTime.
    auto when = ts::DateTimeFromDelphi(time);
    const std::int64_t now =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    // The first event after a commit opens a group. If StartTransaction fails, the event is
    // written outside a group and the next event tries again.
    if (!eventGroupOpen_ && eventDb_->StartTransaction().ok()) {
      eventGroupOpen_ = true;
      eventGroupStartMs_ = now;
    }
    bool ok = eventTable_->Insert().ok() && eventTable_->Set("EventTime", when ? *when : ts::Value::Null()).ok() &&
              eventTable_->Set("EventType", ts::Value::Int(kind)).ok() &&
              eventTable_->Set("EventInfo", ts::Value::Text(base::Cp1252ToUtf8(ansi))).ok() && eventTable_->Post().ok();
    // A failed write cancels the record, commits the events already in the group, and disables
    // further events.
    if (!ok) {
      eventTable_->Cancel();
      FlushEvents();
      eventsFailed_ = true;
      return;
    }
    // The age of the group is checked only when an event is written; a group that receives no more
    // events stays open until FlushEvents is called.
    if (eventGroupOpen_ && now - eventGroupStartMs_ >= 250) FlushEvents();
  } catch (...) {
    eventsFailed_ = true;
  }
}

void TNxiNexusEngine::FlushEvents() {
  // The flag is cleared before the commit, so a failed group is not committed again.
  if (!eventGroupOpen_ || !eventDb_) return;
  eventGroupOpen_ = false;
  // A failed commit is rolled back and turns event writing off.
  if (!eventDb_->Commit().ok()) {
    eventDb_->Rollback();
    eventsFailed_ = true;
  }
}

void TNxiNexusEngine::SelectServer(int index) {
  browseTable_.reset();
  browseTableName_.clear();
  // Server entry 0 is the directory mode.
  DirectoryMode = index == 0;
}

void TNxiNexusEngine::SelectDatabase(const std::string& name, bool directoryMode) {
  // SameText compares the folder name and the open database is kept; a name whose open failed is
  // tried again on the next call.
  if (SameText(name, browseFolder_) && browseDb_) return;
  browseTable_.reset();
  browseTableName_.clear();
  browseDb_.reset();
  browseFolder_ = name;
  // A database is opened only in directory mode and only for a folder that exists; otherwise the
  // browse calls return empty lists.
  if (name.empty() || !directoryMode || !DirectoryExists(name)) return;
  auto db = ts::Database::OpenFolder(name, "nx1");
  if (db.ok()) browseDb_ = *db;
}

void TNxiNexusEngine::GetTableNames(std::vector<std::string>& list) {
  list.clear();
  if (!browseDb_) return;
  auto names = browseDb_->TableNames();
  if (names.ok()) list = *names;
}

bool TNxiNexusEngine::OpenBrowseTable(const std::string& name) {
  // The read-only table is cached by name; its name is recorded even when the open fails, and a
  // failed open is retried because browseTable_ stays empty.
  if (browseTable_ && browseTableName_ == name) return true;
  browseTable_.reset();
  browseTableName_ = name;
  if (!browseDb_) return false;
  ts::OpenOptions o;
  o.read_only = true;
  auto t = browseDb_->OpenTable(name, o);
  if (!t.ok()) return false;
  browseTable_ = std::move(*t);
  return true;
}

void TNxiNexusEngine::GetIndexNames(const std::string& table, std::vector<std::string>& list) {
  list.clear();
  if (!OpenBrowseTable(table)) return;
  for (const auto& ix : browseTable_->dictionary().indexes) list.push_back(ix.name);
}

// Uses the table opened last by OpenBrowseTable or GetIndexNames. Key fields missing from the
// dictionary are skipped, and each type is given as the integer of TFieldType.
void TNxiNexusEngine::GetIndexFields(const std::string& indexName, IndexKeyFields& list) {
  list.clear();
  if (!browseTable_) return;
  const ts::Dictionary& d = browseTable_->dictionary();
  int ix = d.IndexIndex(indexName);
  if (ix < 0) return;
  for (const auto& k : d.indexes[ix].keys) {
    int f = d.FieldIndex(k.field);
    if (f >= 0) list.emplace_back(k.field, static_cast<int>(DatasetTypeOfStore(d.fields[f].type)));
  }
}

void TNxiNexusEngine::GetFieldNames(const std::string& table, std::vector<std::string>& list) {
  list.clear();
  if (!OpenBrowseTable(table)) return;
  for (const auto& f : browseTable_->dictionary().fields) list.push_back(f.name);
}

// An unknown server entry returns false without logging. The transfer table and database are
// dropped first, so a dataset never outlives its database.
bool TNxiNexusEngine::CheckConnection() {
  try {
    if (FindServerEntry() < 0) return false;
    CloseTransferTable();
    transferDb_.reset();
    if (DirectoryExists(DatabaseName)) {
      auto db = ts::Database::OpenFolder(DatabaseName, "nx1");
      if (db.ok()) transferDb_ = *db;
    }
    if (!transferDb_) {
      LogEvent(ekError, Fmt("Unable to connect to Nexus database \"%s\"", DatabaseName));
      return false;
    }
    return true;
  } catch (...) {
    return false;
  }
}

bool TNxiNexusEngine::TableExists(const std::string& name) { return transferDb_ && transferDb_->TableExists(name); }

// The transfer table is closed first so that it is not held open while the table is emptied or
// deleted.
bool TNxiNexusEngine::EmptyTable(const std::string& name) {
  CloseTransferTable();
  return transferDb_ && transferDb_->EmptyTable(name).ok();
}

bool TNxiNexusEngine::DeleteTable(const std::string& name) {
  CloseTransferTable();
  return transferDb_ && transferDb_->DeleteTable(name).ok();
}

bool TNxiNexusEngine::OpenTransferTable(const std::string& name) {
  // The same name keeps the open dataset, including its cursor and its moved and at-end flags.
  if (transfer_ && transfer_->name() == name) return true;
  CloseTransferTable();
  if (!transferDb_) return false;
  auto t = transferDb_->OpenTable(name);
  if (!t.ok()) return false;
  transfer_ = std::make_unique<StoreDataset>(name, std::move(*t));
  return true;
}

void TNxiNexusEngine::CloseTransferTable() { transfer_.reset(); }

void TNxiNexusEngine::StartTransaction() {
  if (!transferDb_) throw EDatabaseError(0, "No database");
  Check(transferDb_->StartTransaction());
}

void TNxiNexusEngine::Commit() {
  if (!transferDb_) throw EDatabaseError(0, "No database");
  Check(transferDb_->Commit());
}

void TNxiNexusEngine::Rollback() {
  if (!transferDb_) throw EDatabaseError(0, "No database");
  Check(transferDb_->Rollback());
}

// For example, with the counter at 500 a value of 300 leaves it at 500 and a value of 800 sets it.
// If the counter cannot be read, the value is set anyway.
void TNxiNexusEngine::SetAutoIncValue(std::int64_t value) {
  if (!transfer_) throw EDatabaseError(0, "No transfer table");
  // Never lower the counter: records already in a merged table may hold higher values.
  auto current = transfer_->table()->GetAutoIncValue();
  if (current.ok() && *current >= value) return;
  Check(transfer_->table()->SetAutoIncValue(value));
}

TNxiDataset* TNxiNexusEngine::GetTransferDataset() { return transfer_.get(); }

void TNxiNexusEngine::BeginBulkCopy() {
  if (!transferDb_) throw EDatabaseError(0, "No database");
  Check(transferDb_->StartBulk());
}

void TNxiNexusEngine::EndBulkCopy() {
  // Does nothing when there is no database or no bulk copy is running.
  if (transferDb_ && transferDb_->InBulk()) Check(transferDb_->EndBulk());
}

bool TNxiNexusEngine::MarkTableIncomplete(const std::string& name, bool incomplete) {
  if (!transferDb_) return false;
  // The open transfer table is marked directly; any other table is opened only for the duration of
  // the call.
  if (transfer_ && transfer_->name() == name) return transfer_->table()->SetIncompleteMark(incomplete).ok();
  auto t = transferDb_->OpenTable(name);
  return t.ok() && (*t)->SetIncompleteMark(incomplete).ok();
}

std::unique_ptr<ts::Table> TNxiNexusEngine::OpenForReading(const std::string& name) {
  if (!transferDb_) return nullptr;
  ts::OpenOptions o;
  o.read_only = true;
  auto t = transferDb_->OpenTable(name, o);
  return t.ok() ? std::move(*t) : nullptr;
}

bool TNxiNexusEngine::IsTableIncomplete(const std::string& name) {
  auto t = OpenForReading(name);
  if (!t) return false;
  auto marked = t->HasIncompleteMark();
  return marked.ok() && *marked;
}

bool TNxiNexusEngine::IsTableEmpty(const std::string& name) {
  auto t = OpenForReading(name);
  // A table that cannot be opened or counted is reported as not empty.
  if (!t) return false;
  auto n = t->RecordCount();
  return n.ok() && *n == 0;
}

// Returns one line per unique index whose key from `record` matches a stored record, with the new
// key and the stored key; the lines are joined by CRLF, and the result is "" when nothing matches.
// `record` is indexed by dictionary field position.
std::string TNxiNexusEngine::DescribeKeyCollision(const std::vector<TNxiValue>& record) {
  if (!transfer_) return std::string();
  ts::Table& t = *transfer_->table();
  const ts::Dictionary& d = t.dictionary();
  // A pending insert or edit is cancelled so that the cursor can search.
  if (t.state() != ts::Table::State::kBrowse) t.Cancel();
  std::string text;
  for (const auto& ix : d.indexes) {
    if (!ix.unique || ix.keys.empty()) continue;
    std::vector<ts::Value> key;
    std::string newKey;
    for (const auto& k : ix.keys) {
      const int f = d.FieldIndex(k.field);
      // A missing field or a failed conversion leaves the key short, and the index is then
      // skipped.
      if (f < 0 || static_cast<size_t>(f) >= record.size()) break;
      try {
        key.push_back(ToStoreValue(record[static_cast<size_t>(f)], d.fields[static_cast<size_t>(f)].type));
      } catch (const std::exception&) {
        break;
      }
      newKey += (newKey.empty() ? "" : ", ") + key.back().ToString();
    }
    if (key.size() != ix.keys.size() || !t.SetIndex(ix.name).ok()) continue;
    auto found = t.FindKey(key);
    // FindKey moves the cursor onto the stored record, whose key fields are then read as text; a
    // field that cannot be read shows as "?".
    if (!found.ok() || !*found) continue;
    std::string stored;
    for (const auto& k : ix.keys) {
      auto v = t.GetText(k.field);
      stored += (stored.empty() ? "" : ", ") + (v.ok() ? *v : std::string("?"));
    }
    text += (text.empty() ? "" : "\r\n") + std::string("Index \"") + ix.name + "\": Schlüssel \"" + newKey +
            "\" trifft auf vorhandenen Schlüssel \"" + stored + "\"";
  }
  (void)t.SetIndex("");
  // The index has been reset to none before the text is returned, and the result of that reset is
  // ignored.
  return text;
}

std::unique_ptr<TNxiDataset> TNxiNexusEngine::OpenVerifyDataset(const std::string& name) {
  if (!transferDb_) return nullptr;
  // Opens a second database on the same folder and extension, so the read-only verification table
  // is independent of transferDb_.
  auto db = ts::Database::OpenFolder(transferDb_->folder(), transferDb_->extension());
  if (!db.ok()) return nullptr;
  ts::OpenOptions o;
  o.read_only = true;
  auto t = db->OpenTable(name, o);
  if (!t.ok()) return nullptr;
  return std::make_unique<StoreDataset>(name, std::move(*t));
}

}  // namespace qv::converter
