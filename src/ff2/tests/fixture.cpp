/*
 * Test helpers: a temporary directory that deletes itself, whole-file byte reads and writes, and a
 * synthetic table that covers every field type. EveryTypeDictionary defines the fields and
 * indexes. EveryTypeRecord computes record i's values from i alone, so a test can recompute what
 * it expects to read back. WriteEveryTypeTable passes records 0..n-1 through TableWriter and then
 * calls Finish. The dictionary's fields and the record vector are both indexed by the same column
 * constants (kId, kShort, ...).
 */
#include "fixture.h"

#include <atomic>
#include <chrono>
#include <fstream>

namespace ff2test {

using namespace qv::ff2;

TempDir::TempDir() {
  // The static atomic counter gives two TempDirs created in the same process distinct names even
  // when they read the same clock stamp.
  static std::atomic<int> counter{0};
  const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
  path_ = fs::temp_directory_path() / ("ff2test-" + std::to_string(stamp) + "-" + std::to_string(counter++));
  fs::create_directories(path_);
}

// The error_code overload keeps the destructor from throwing; if removal fails, the files are left
// behind without any report.
TempDir::~TempDir() {
  std::error_code ec;
  fs::remove_all(path_, ec);
}

// If the file cannot be opened, the stream yields no characters and the result is an empty string,
// with no error reported.
std::string ReadFile(const std::string& path) {
  std::ifstream in(fs::u8path(path), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Truncates any existing file. Open and write failures are not reported to the caller.
void WriteFileBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(fs::u8path(path), std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

namespace {

// units stays 0 for types that take no width, such as Boolean or Double.
FieldDef F(const char* name, FieldType t, int units = 0) {
  FieldDef f;
  f.name = name;
  f.type = t;
  f.units = units;
  return f;
}

// Each key field is added with an empty second member. By default an index is ascending and
// case-sensitive.
IndexDef I(const char* name, std::vector<int> fields, bool dups, bool asc = true, bool ci = false) {
  IndexDef ix;
  ix.name = name;
  for (int f : fields) ix.fields.push_back({f, ""});
  ix.allow_duplicates = dups;
  ix.ascending = asc;
  ix.case_insensitive = ci;
  return ix;
}

}  // namespace

Dictionary EveryTypeDictionary() {
  Dictionary d;
  d.fields = {F("Id", FieldType::kAutoInc, 10),
              F("Flag", FieldType::kBoolean),
              F("Letter", FieldType::kChar, 1),
              F("WideLetter", FieldType::kWideChar, 1),
              F("Small", FieldType::kByte, 3),
              F("Word", FieldType::kWord16, 5),
              F("DWord", FieldType::kWord32, 10),
              F("Tiny", FieldType::kInt8, 3),
              F("Short", FieldType::kInt16, 5),
              F("Number", FieldType::kInt32, 10),
              F("Float", FieldType::kSingle),
              F("Amount", FieldType::kDouble),
              F("Precise", FieldType::kExtended),
              F("Whole", FieldType::kComp),
              F("Money", FieldType::kCurrency),
              F("Day", FieldType::kStDate),
              F("Clock", FieldType::kStTime),
              F("Stamp", FieldType::kDateTime),
              F("Memo", FieldType::kBlobMemo),
              F("Picture", FieldType::kBlobGraphic),
              F("Binary", FieldType::kBlob),
              F("Raw", FieldType::kByteArray, 6),
              F("Name", FieldType::kShortString, 30),
              F("AnsiName", FieldType::kShortAnsiStr, 20),
              F("Code", FieldType::kNullString, 12),
              F("AnsiCode", FieldType::kNullAnsiStr, 12),
              F("WideName", FieldType::kWideString, 16),
              F("FmtMemo", FieldType::kBlobFmtMemo),
              F("Ole", FieldType::kBlobOleObj),
              F("DbsOle", FieldType::kBlobDbsOleObj),
              F("Typed", FieldType::kBlobTypedBin),
              F("FileBlob", FieldType::kBlobFile)};
  // Gives kShort the required flag and a description, and gives several columns defaults of
  // different value kinds, so the dictionary carries these attributes.
  d.fields[kShort].required = true;
  d.fields[kShort].description = "Customer name";
  d.fields[kBool].default_value = Value::Bool(true);
  d.fields[kInt32].default_value = Value::Int(-42);
  d.fields[kCurrency].default_value = Value::Currency(123450);
  d.fields[kDate].default_value = Value::Date(2001, 2, 3);
  d.fields[kDouble].default_value = Value::Double(2.5);
  d.fields[kNullStr].default_value = Value::String("ABC");
  d.fields[kDateTime].default_value = Value::DateTime(2009, 4, 29, 13, 14, 15);
  // Covers a unique index, composite keys, a descending key, case-insensitive keys, and keys on
  // null-terminated, wide and floating-point fields.
  d.indexes = {I("ById", {kId}, false),
               I("ByNameCI", {kShort, kId}, true, true, true),
               I("ByNumberDesc", {kInt32}, true, false),
               I("ByDayMoney", {kDate, kCurrency, kInt16}, true),
               I("ByCode", {kNullStr}, true),
               I("ByAnsi", {kShortAnsi}, true, true, true),
               I("ByWide", {kWide}, true),
               I("ByDouble", {kDouble, kExtended}, true)};
  return d;
}

std::vector<Value> EveryTypeRecord(int i) {
  std::vector<Value> v(kColumns);
  // null_every(k) is true when i % k == k - 1; for k = 7 that is i = 6, 13, 20, ...
  auto null_every = [i](int k) { return i % k == k - 1; };
  static const char* kNames[] = {"Müller", "meier",   "Meier", "Schulz", "Özdemir",  "ärger", "Zander",
                                 "abel",   "Maßstab", "Ende",  "",       "Großmann", "Ñandú", "Œuvre €"};
  // Ids are NULL for i = 0, 5, 10, ...
  v[kId] = i % 5 == 0 ? Value::Null() : Value::Int(1000 + i);  // NULL → counter
  v[kBool] = null_every(7) ? Value::Null() : Value::Bool(i % 2 == 0);
  v[kChar] = Value::String(std::string(1, static_cast<char>('A' + i % 26)));
  v[kWideChar] = Value::String(i % 3 ? "Ж" : "€");
  v[kByte] = Value::Int(i % 256);
  v[kWord16] = Value::Int((i * 977) % 65536);
  v[kWord32] = Value::Int(i % 4 == 0 ? 4294967295ll : i * 100003ll);
  v[kInt8] = Value::Int(i % 2 ? -128 : 127 - i % 100);
  v[kInt16] = Value::Int(-32768 + (i * 331) % 65536);
  // The NULL check comes first (i = 10, 21, ...). Otherwise i = 3 gives INT32_MIN + 3 =
  // -2147483645, and other i give (i*7919) % 50 - 25, which lies in -25..24.
  v[kInt32] = null_every(11) ? Value::Null() : Value::Int(i % 3 == 0 ? INT32_MIN + i : (i * 7919) % 50 - 25);
  v[kSingle] = Value::Double(static_cast<float>(i) / 8.0f);
  v[kDouble] = Value::Double(i % 6 == 0 ? -0.65 : i * 1.25);
  v[kExtended] = Value::Extended(static_cast<long double>(i) / 3.0L);
  v[kComp] = Value::Int(i % 2 ? INT64_MIN + i : INT64_MAX - i);
  v[kCurrency] = Value::Currency(i % 3 == 0 ? -2495 : i * 28525);
  // i % 9 == 0 gives 1600-01-01 and i % 9 == 1 gives 3999-12-31. For all other i, e.g. i = 5, the
  // date is 2005-06-06.
  v[kDate] = i % 9 == 0 ? Value::Date(1600, 1, 1)
                        : (i % 9 == 1 ? Value::Date(3999, 12, 31) : Value::Date(2000 + i % 20, 1 + i % 12, 1 + i % 28));
  v[kTime] = null_every(13) ? Value::Null() : Value::Time(i % 24, i % 60, (i * 7) % 60);
  v[kDateTime] =
      Value::DateTime(1899 + i % 200, 1 + i % 12, 1 + i % 28, i % 24, (i * 3) % 60, (i * 5) % 60, (i * 37) % 1000);
  // The memo uses kBlobSizes[i % 7] and the picture uses kBlobSizes[(i + 3) % 7], so within one
  // record the two BLOBs differ in size; index 0 yields empty BLOBs.
  static const size_t kBlobSizes[] = {0, 1, 18, 4012, 4013, 9000, 100};
  v[kMemo] = null_every(4) ? Value::Null()
                           : Value::String("Memo " + std::to_string(i) + " äöü " + std::string(kBlobSizes[i % 7], 'x'));
  std::string pic(kBlobSizes[(i + 3) % 7], '\0');
  // Byte k is (k*131 + i) & 0xFF; for example, i = 2 and k = 1 give 133.
  for (size_t k = 0; k < pic.size(); ++k) pic[k] = static_cast<char>((k * 131 + i) & 0xFF);
  v[kGraphic] = i % 3 == 1 ? Value::Null() : Value::Bytes(pic);
  v[kBlob] = i == 7 ? Value::Bytes(std::string(1400000, 'b')) : Value::Null();  // spans two lookup segments
  v[kBytes] = Value::Bytes(std::string("\x00\x01\xFE", 3) + static_cast<char>(i % 256) + "\x7F\x80");
  // Even i append a blank before the number; for example, i = 4 gives "Özdemir 4" and i = 5 gives
  // "meier5".
  v[kShort] = Value::String(kNames[i % 14] + std::string(i % 2 ? "" : " ") + std::to_string(i % 17));
  v[kShortAnsi] = Value::String(kNames[(i + 5) % 14]);
  // i = 5 is NULL because 5 % 6 == 5. i = 20 gives the empty string, and i = 3 gives "C3".
  v[kNullStr] = null_every(6) ? Value::Null() : Value::String(i % 10 == 0 ? "" : "C" + std::to_string(i % 37));
  v[kNullAnsi] = Value::String(kNames[(i + 2) % 14]);
  v[kWide] = Value::String(i % 4 == 0 ? "Grüße Ω" : "w" + std::to_string(i));
  v[kFmtMemo] = i % 10 == 0 ? Value::String("{\\rtf1 x}") : Value::Null();
  v[kOleObj] = Value::Null();
  v[kDbsOle] = i % 25 == 0 ? Value::Bytes("ole") : Value::Null();
  v[kTypedBin] = i % 30 == 0 ? Value::Bytes(std::string(5000, 't')) : Value::Null();
  v[kFileBlob] = Value::Null();
  return v;
}

// Returns the first error from Create, AddRecord or Finish. After a failed AddRecord, Finish is
// not called.
qv::Status WriteEveryTypeTable(const std::string& path, int n, int block_size) {
  WriterOptions o;
  o.block_size = block_size;
  auto w = TableWriter::Create(path, EveryTypeDictionary(), o);
  if (!w.ok()) return w.status();
  for (int i = 0; i < n; ++i) {
    qv::Status st = (*w)->AddRecord(EveryTypeRecord(i));
    if (!st.ok()) return st;
  }
  return (*w)->Finish();
}

}  // namespace ff2test
