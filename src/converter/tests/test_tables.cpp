/*
 * Writes ff2 test tables through the ff2 writer. Two helpers fill in field and index definitions.
 * One dictionary holds a field of each type. Two writers fill every record from its row number
 * alone, so reruns produce identical files. FirstBlobBlock scans a written file directly to find
 * the first block with a given 4-byte tag.
 */
#include "converter/tests/test_tables.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <vector>

#include "ff2/writer.h"

namespace qv::converter::testing {
namespace {

using F = ff2::FieldType;

// Every field gets the description "Feld " plus its name, and units and decimals default to 0.
ff2::FieldDef Field(const std::string& name, F type, int units = 0, int decimals = 0) {
  ff2::FieldDef f;
  f.name = name;
  f.type = type;
  f.units = units;
  f.decimals = decimals;
  f.description = "Feld " + name;
  return f;
}

// The numbers in fields are positions in the dictionary's field list. Each is stored with an empty
// second member.
ff2::IndexDef Index(const std::string& name, std::vector<int> fields, bool duplicates, bool ascending = true,
                    bool caseInsensitive = false) {
  ff2::IndexDef ix;
  ix.name = name;
  ix.description = "Index " + name;
  for (int f : fields) ix.fields.push_back({f, ""});
  ix.allow_duplicates = duplicates;
  ix.ascending = ascending;
  ix.case_insensitive = caseInsensitive;
  return ix;
}

}  // namespace

// The position comments matter: the defaults, the required flag and the indexes below refer to
// fields by these numbers, and the value vector in WriteAllTypesTable must follow the same order.
// Inserting a field shifts all of them.
ff2::Dictionary AllTypesDictionary() {
  ff2::Dictionary d;
  d.fields = {
      Field("ID", F::kAutoInc, 10),          // 0
      Field("FLAG", F::kBoolean),            // 1
      Field("CH", F::kChar, 1),              // 2
      Field("WCH", F::kWideChar, 1),         // 3
      Field("B", F::kByte, 3),               // 4
      Field("W16", F::kWord16, 5),           // 5
      Field("W32", F::kWord32, 10),          // 6
      Field("I8", F::kInt8, 3),              // 7
      Field("I16", F::kInt16, 5),            // 8
      Field("I32", F::kInt32, 10),           // 9
      Field("SGL", F::kSingle, 10, 2),       // 10
      Field("DBL", F::kDouble, 15, 4),       // 11
      Field("EXT", F::kExtended, 18, 4),     // 12
      Field("CMP", F::kComp, 10),            // 13
      Field("CUR", F::kCurrency, 12, 2),     // 14
      Field("DAT", F::kStDate),              // 15
      Field("TIM", F::kStTime),              // 16
      Field("DTM", F::kDateTime),            // 17
      Field("BLB", F::kBlob),                // 18
      Field("MEMO", F::kBlobMemo),           // 19
      Field("FMEMO", F::kBlobFmtMemo),       // 20
      Field("OLE", F::kBlobOleObj),          // 21
      Field("GRAPH", F::kBlobGraphic),       // 22
      Field("DBOLE", F::kBlobDbsOleObj),     // 23
      Field("TBIN", F::kBlobTypedBin),       // 24
      Field("BYTES", F::kByteArray, 6),      // 25
      Field("SSTR", F::kShortString, 30),    // 26
      Field("SASTR", F::kShortAnsiStr, 20),  // 27
      Field("NSTR", F::kNullString, 40),     // 28
      Field("NASTR", F::kNullAnsiStr, 20),   // 29
      Field("WSTR", F::kWideString, 25),     // 30
  };
  // NSTR (28) is marked required, and the writer never passes it through the NULL wrapper. Every
  // third row in six (r % 6 == 3) stores an empty string in it instead.
  d.fields[28].required = true;
  d.fields[9].default_value = ff2::Value::Int(42);
  d.fields[15].default_value = ff2::Value::Date(2001, 2, 3);
  d.fields[16].default_value = ff2::Value::Time(8, 30, 15);
  d.fields[17].default_value = ff2::Value::DateTime(1999, 12, 31, 23, 59, 58);
  d.fields[14].default_value = ff2::Value::Currency(123450);
  d.fields[28].default_value = ff2::Value::String("Vorgabe");
  d.fields[1].default_value = ff2::Value::Bool(true);
  // ByName is on SSTR, allows duplicates, and is descending and case-insensitive. ById is a unique
  // index on the auto-increment field. ByNumAndText covers I32 and NSTR and allows duplicates.
  d.indexes = {Index("ByName", {26}, true, false, true), Index("ById", {0}, false),
               Index("ByNumAndText", {9, 28}, true)};
  return d;
}

// Writes rows records with 31 values each, one per dictionary field, and stops at the first
// failing AddRecord, returning its status without calling Finish.
Status WriteAllTypesTable(const std::string& path, int rows, int blockSize) {
  ff2::WriterOptions o;
  o.block_size = blockSize;
  auto w = ff2::TableWriter::Create(path, AllTypesDictionary(), o);
  if (!w.ok()) return w.status();
  for (int r = 0; r < rows; ++r) {
    // Rows 6, 13, 20 and so on get NULL in every field that goes through n.
    bool nulls = r % 7 == 6;
    // ID, SSTR and NSTR bypass n, so those three never become NULL, not even in a NULL row.
    auto n = [&](ff2::Value v) { return nulls ? ff2::Value::Null() : v; };
    std::string blob;
    // The BLOB length is 50 + (r * 37) % 3000, so it ranges from 50 to 3049: row 1 gets 87 bytes
    // and row 100 gets 750. Byte k is (k * 31 + r) & 0xFF.
    for (int k = 0; k < 50 + r * 37 % 3000; ++k) blob += static_cast<char>((k * 31 + r) & 0xFF);
    std::vector<ff2::Value> v = {
        ff2::Value::Int(r == 2 ? 0 : (r + 1) * 10),  // AutoInc: 0 lets the writer hand out a value
        n(ff2::Value::Bool(r % 2 == 0)),
        n(ff2::Value::String(r % 3 ? "x" : "\xC3\xA4")),  // ä
        n(ff2::Value::String("\xE2\x82\xAC")),            // €
        n(ff2::Value::Int(r % 256)),
        n(ff2::Value::Int(65535 - r)),
        n(ff2::Value::Int(4000000000LL - r)),
        n(ff2::Value::Int(-128 + r % 200)),
        n(ff2::Value::Int(-32768 + r)),
        n(ff2::Value::Int(r * 1000 - 5)),
        n(ff2::Value::Double(r + 0.25)),
        n(ff2::Value::Double(-r / 3.0)),
        n(ff2::Value::Extended(static_cast<long double>(r) * 1.5L)),
        n(ff2::Value::Int(123456789LL * r)),
        n(ff2::Value::Currency(r * 12345 - 99)),
        n(ff2::Value::Date(1990 + r % 40, 1 + r % 12, 1 + r % 28)),
        n(ff2::Value::Time(r % 24, r % 60, r % 60)),
        n(ff2::Value::DateTime(2000 + r % 20, 1 + r % 12, 1 + r % 28, r % 24, r % 60, r % 60, r % 1000)),
        n(ff2::Value::Bytes(blob)),
        n(ff2::Value::String("Notiz \xC3\xBC" + std::to_string(r))),  // ü
        n(ff2::Value::String("{\\rtf1 " + std::to_string(r) + "}")),
        n(ff2::Value::Bytes("OLE" + std::to_string(r))),
        n(ff2::Value::Bytes(std::string("\x89PNG\0", 5) + std::to_string(r))),
        n(ff2::Value::Bytes("DBOLE")),
        n(ff2::Value::Bytes(std::string(r % 5, '\0'))),
        n(ff2::Value::Bytes(std::string("\x00\x01\x02\x03\x04", 5) + static_cast<char>(r & 0xFF))),
        ff2::Value::String(r % 4 == 0 ? "" : (r % 2 ? "Meier " : "meier ") + std::to_string(r)),
        n(ff2::Value::String(r % 5 == 0 ? ""
                                        : "Stra\xC3\x9F"
                                          "e " +
                                              std::to_string(r))),  // ß
        ff2::Value::String(r % 6 == 3 ? "" : "Null-Text " + std::to_string(r)),
        n(ff2::Value::String("\xC3\x84rger")),                               // Ä
        n(ff2::Value::String("Wide \xC5\x81\xC3\xB3" + std::to_string(r))),  // Łó (outside Windows-1252)
    };
    Status s = (*w)->AddRecord(v);
    if (!s.ok()) return s;
  }
  // The table is complete only after Finish, and its status is the result of the whole call.
  return (*w)->Finish();
}

// The fields are NR, NAME, ORT, BETRAG, DATUM, WERT, AKTIV and, with memo, NOTIZ. The only index
// is a unique one on NR.
Status WriteMixedTable(const std::string& path, std::int64_t rows, bool memo) {
  ff2::Dictionary d;
  d.fields = {Field("NR", F::kInt32, 10),        Field("NAME", F::kShortString, 40), Field("ORT", F::kNullString, 30),
              Field("BETRAG", F::kCurrency, 12), Field("DATUM", F::kDateTime),       Field("WERT", F::kDouble),
              Field("AKTIV", F::kBoolean),       Field("NOTIZ", F::kBlobMemo)};
  // The value vector is sized after this pop, so v[7] exists only when memo is true, and it is the
  // only slot written conditionally.
  if (!memo) d.fields.pop_back();
  d.indexes = {Index("ByNr", {0}, false)};
  ff2::WriterOptions o;
  o.block_size = 16384;
  auto w = ff2::TableWriter::Create(path, d, o);
  if (!w.ok()) return w.status();
  // The vector is reused for every record, and each slot is reassigned per row, so nothing carries
  // over between rows.
  std::vector<ff2::Value> v(d.fields.size());
  for (std::int64_t r = 0; r < rows; ++r) {
    v[0] = ff2::Value::Int(r);
    v[1] = ff2::Value::String("Mandant " + std::to_string(r));
    // ORT is NULL in every tenth row (r = 0, 10, 20, ...).
    v[2] = r % 10 ? ff2::Value::String("M\xC3\xBCnchen") : ff2::Value::Null();
    // BETRAG is (r * 37) % 1000000 in the currency's integer form. Row 100 gives 3700.
    v[3] = ff2::Value::Currency(r * 37 % 1000000);
    v[4] = ff2::Value::DateTime(2000 + static_cast<int>(r % 20), 1 + static_cast<int>(r % 12),
                                1 + static_cast<int>(r % 28), static_cast<int>(r % 24), static_cast<int>(r % 60), 0);
    v[5] = ff2::Value::Double(static_cast<double>(r) / 7.0);
    v[6] = ff2::Value::Bool(r % 3 == 0);
    // Only rows 0, 100, 200, ... carry a memo text. All other rows store NULL there.
    if (memo) v[7] = r % 100 == 0 ? ff2::Value::String("Bemerkung zu " + std::to_string(r)) : ff2::Value::Null();
    Status s = (*w)->AddRecord(v);
    if (!s.ok()) return s;
  }
  return (*w)->Finish();
}

// Reads a 32-byte header and takes the 4 bytes at offset 0x10, in host byte order, as the block
// length. It then reads whole blocks from block 0 and returns the number of the first block that
// starts with "FFBH". It returns -1 for a short header or when no block matches. The loop stops at
// the first seek or read that fails, so a trailing partial block is never checked.
std::int64_t FirstBlobBlock(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  char header[32];
  if (!in.read(header, sizeof header)) return -1;
  std::int32_t blockSize;
  std::memcpy(&blockSize, header + 0x10, 4);
  std::vector<char> block(static_cast<size_t>(blockSize));
  for (std::int64_t b = 0; in.seekg(b * blockSize) && in.read(block.data(), blockSize); ++b)
    if (std::memcmp(block.data(), "FFBH", 4) == 0) return b;
  return -1;
}

}  // namespace qv::converter::testing
