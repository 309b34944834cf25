/*
 * Builds the table-store dictionary for a new target table from the ff2 data dictionary of an open
 * source table. ConvertTable opens the source transfer table, stores the engines and the caller's
 * field list in members, and calls BuildDictionary. BuildDictionary marks the selected fields,
 * then converts files, fields and, when enabled, indexes in that order. Index conversion looks up
 * fields already added to the target, so fields must come first. The borrowed pointers are cleared
 * before ConvertTable returns.
 */
#include "converter/dictionary_converter.h"

#include <cmath>

#include "converter/flashfiler_engine.h"
#include "converter/nexus_engine.h"

namespace qv::converter {

// Only the four larger sizes pass unchanged; any other value, such as 1024, yields 4096.
int MapBlockSize(int size) {
  switch (size) {
    case 8192:
    case 16384:
    case 32768:
    case 65536:
      return size;
    default:
      return 4096;
  }
}

// Several source types collapse into one target type; for example, kComp and kCurrency both become
// kCurrency. A type value not listed leaves the switch and raises EConvertError naming the field
// and its type.
ts::FieldType MapFieldType(const ff2::FieldDef& field) {
  using F = ff2::FieldType;
  using T = ts::FieldType;
  switch (field.type) {
    case F::kBoolean:
      return T::kBoolean;
    case F::kChar:
      return T::kChar;
    case F::kWideChar:
      return T::kWideChar;
    case F::kByte:
      return T::kByte;
    case F::kWord16:
      return T::kWord16;
    case F::kWord32:
      return T::kWord32;
    case F::kInt8:
      return T::kInt8;
    case F::kInt16:
      return T::kInt16;
    case F::kInt32:
      return T::kInt32;
    case F::kAutoInc:
      return T::kAutoInc;
    case F::kSingle:
      return T::kSingle;
    case F::kDouble:
      return T::kDouble;
    case F::kExtended:
      return T::kExtended;
    case F::kComp:
    case F::kCurrency:
      return T::kCurrency;
    case F::kStDate:
      return T::kDate;
    case F::kStTime:
      return T::kTime;
    case F::kDateTime:
      return T::kDateTime;
    case F::kBlob:
    case F::kBlobOleObj:
    case F::kBlobDbsOleObj:
    case F::kBlobTypedBin:
    case F::kBlobFile:
      return T::kBlob;
    case F::kBlobMemo:
    case F::kBlobFmtMemo:
      return T::kBlobMemo;
    case F::kBlobGraphic:
      return T::kBlobGraphic;
    case F::kByteArray:
      return T::kByteArray;
    case F::kShortString:
    case F::kShortAnsiStr:
      return T::kShortString;
    case F::kNullString:
    case F::kNullAnsiStr:
      return T::kNullString;
    case F::kWideString:
      return T::kWideString;
  }
  throw EConvertError("Unsupported Source Field:  " + field.name + "[" + Ff2TypeName(static_cast<int>(field.type)) +
                      "]");
}

namespace {

// The default of a FlashFiler field as a table-store value. The FlashFiler client renders defaults as text
// for its type; the decoded value carries the same information without a round trip through locale
// formats (dates, times and date-times stay exact).
ts::Value DefaultValue(const ff2::FieldDef& f, ts::FieldType type) {
  const ff2::Value& v = f.default_value;
  switch (v.kind) {
    case ff2::ValueKind::kNull:
      return ts::Value::Null();
    case ff2::ValueKind::kBool:
      return ts::Value::Bool(v.b);
    case ff2::ValueKind::kInt:
      // An integer default on a currency field is scaled by 10000, so a default of 5 becomes the
      // currency value 50000.
      return type == ts::FieldType::kCurrency ? ts::Value::Currency(v.i * 10000) : ts::Value::Int(v.i);
    case ff2::ValueKind::kDouble:
      return ToStoreValue(TNxiValue::Float(v.d), type);
    case ff2::ValueKind::kExtended:
      return ToStoreValue(TNxiValue::Float(static_cast<double>(v.ld)), type);
    case ff2::ValueKind::kCurrency:
      return ts::Value::Currency(v.i);
    case ff2::ValueKind::kDate:
    case ff2::ValueKind::kTime:
    case ff2::ValueKind::kDateTime:
      return ToStoreValue(TNxiValue::DateTime(ff2::ToDelphiDateTime(v)), type);
    case ff2::ValueKind::kString:
      return ts::Value::Text(v.s);
    case ff2::ValueKind::kBytes:
      return ts::Value::Bytes(v.s);
    case ff2::ValueKind::kBlob:
      return ts::Value::Null();  // a BLOB number is no default
  }
  return ts::Value::Null();
}

}  // namespace

// Returns false at once when the engines are not of the expected source and target classes. A
// missing source table is caught by the outer catch and gives false without a log entry.
bool TNxiDictionaryConverter::ConvertTable(TNxiBasicDataEngine* sourceEngine, const std::string& sourceTable,
                                           const std::vector<std::string>& fieldList, const std::string& targetTable,
                                           TNxiBasicDataEngine* targetEngine) {
  auto* source = dynamic_cast<TNxiFlashFilerEngine*>(sourceEngine);
  auto* target = dynamic_cast<TNxiNexusEngine*>(targetEngine);
  if (!source || !target) return false;
  bool result = false;
  try {
    if (!source->OpenTransferTable(sourceTable)) throw EDatabaseError(0, "Table \"" + sourceTable + "\" not found");
    ff2::Table* table = source->GetTransferTableComponent();
    SourceEngine = source;
    TargetEngine = target;
    SourceFieldDefs = source->GetTransferFieldDefs();
    SourceIndexDefs = source->GetTransferIndexDefs();
    // Points at the caller's vector, so it is valid only during this call.
    FieldList = &fieldList;
    TargetTableName = targetTable;
    try {
      // May throw EConvertError for an unsupported field type; the inner catch logs it and the
      // source table is still closed below.
      ts::Dictionary dict = BuildDictionary(table->dictionary());
      ts::Database* db = target->TransferDatabase();
      if (!db) throw EDatabaseError(0, "No target database");
      target->CloseTransferTable();
      Status s = db->CreateTable(targetTable, dict, "", true);
      if (!s.ok()) throw EDatabaseError(s.code(), s.ToString());
      result = true;
    } catch (const std::exception& e) {
      LogEvent(ekError, std::string("Table creation failed due to error\r\n") + e.what());
      result = false;
    }
    source->CloseTransferTable();
  } catch (...) {
    result = false;
  }
  // Cleared on every path, so no later call sees the definitions of this table.
  SourceFieldDefs = nullptr;
  SourceIndexDefs = nullptr;
  FieldList = nullptr;
  return result;
}

ts::Dictionary TNxiDictionaryConverter::BuildDictionary(const ff2::Dictionary& source) {
  // The selection is made against the FlashFiler fields themselves.
  std::vector<std::string> names;
  // Names are passed in dictionary order, so FieldSelected[i] belongs to source.fields[i], as
  // ConvertFields expects.
  for (const auto& f : source.fields) names.push_back(f.name);
  MarkSelectedFields(names);
  ts::Dictionary dict;
  ConvertFiles(source, dict);
  ConvertFields(source, dict);
  // Indexes are converted only when enabled and the source has more than one index.
  if (ConvertIndexes && source.indexes.size() > 1) ConvertIndexDescriptors(source, dict);
  return dict;
}

void TNxiDictionaryConverter::ConvertFiles(const ff2::Dictionary& source, ts::Dictionary& target) {
  for (size_t i = 0; i < source.files.size(); ++i) {
    ts::FileDef f;
    f.extension = i == 0 ? std::string() : source.files[i].extension;
    f.description = source.files[i].description;
    f.block_size = MapBlockSize(source.files[i].block_size);
    target.files.push_back(f);
  }
  // A source without file entries still yields one default file.
  if (target.files.empty()) target.files.push_back(ts::FileDef());
}

void TNxiDictionaryConverter::ConvertFields(const ff2::Dictionary& source, ts::Dictionary& target) {
  for (size_t i = 0; i < source.fields.size(); ++i) {
    // Unselected fields are left out, and CollectIndexFields later drops any index that uses them.
    if (!FieldSelected[i]) continue;
    const ff2::FieldDef& f = source.fields[i];
    ts::FieldDef& t = target.AddField(f.name, MapFieldType(f), f.units, f.required);
    t.description = f.description;
    t.decimals = f.decimals;
    if (f.has_validity && f.default_raw) t.default_value = DefaultValue(f, t.type);
  }
}

// Fills IndexFieldNames in key order. Returns false, which drops the whole index, when a key names
// a field number outside the dictionary or a field not added to the target.
bool TNxiDictionaryConverter::CollectIndexFields(const ff2::Dictionary& source, const ff2::IndexDef& index,
                                                 const ts::Dictionary& target) {
  IndexFieldNames.clear();
  for (const auto& kf : index.fields) {
    if (kf.field < 0 || kf.field >= static_cast<int>(source.fields.size())) return false;
    const std::string& name = source.fields[kf.field].name;
    if (target.FieldIndex(name) < 0) return false;
    IndexFieldNames.push_back(name);
  }
  return true;
}

void TNxiDictionaryConverter::ConvertIndexDescriptors(const ff2::Dictionary& source, ts::Dictionary& target) {
  for (const auto& index : source.indexes) {
    if (index.number == 0) continue;
    // A user-defined key (computed by an external DLL) has no known fields; it is added without key fields.
    if (!index.user_defined) {
      if (index.fields.empty()) continue;
      if (!CollectIndexFields(source, index, target)) continue;
    } else {
      // Cleared so that no key names from the previous index are added.
      IndexFieldNames.clear();
    }
    ts::IndexDef ix;
    ix.name = index.name;
    ix.description = index.description;
    ix.file_number = index.file;
    ix.unique = !index.allow_duplicates;
    for (const auto& name : IndexFieldNames) {
      ts::KeyField k;
      k.field = name;
      // The source direction applies to the whole index, so every key field gets the same
      // direction.
      k.descending = !index.ascending;
      ts::FieldType type = target.fields[target.FieldIndex(name)].type;
      // Only short, null-terminated and wide strings get case and locale settings; single
      // characters keep the key defaults.
      if (type == ts::FieldType::kShortString || type == ts::FieldType::kNullString ||
          type == ts::FieldType::kWideString) {
        k.ignore_case = index.case_insensitive;
        // A negative Locale setting is replaced by the fixed value 0x400.
        k.locale.locale = Locale < 0 ? 0x400 : Locale;
        k.locale.ignore_kana_type = IgnoreKanaType;
        k.locale.ignore_non_space = IgnoreNonSpace;
        k.locale.ignore_symbols = IgnoreSymbols;
        k.locale.ignore_width = IgnoreWidth;
        k.locale.string_sort = UseStringSort;
      }
      ix.keys.push_back(k);
    }
    target.indexes.push_back(ix);
  }
}

}  // namespace qv::converter
