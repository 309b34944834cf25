// The converter on real files: FlashFiler samples and generated tables of every field type converted into
// the table store and compared field by field with the FlashFiler reader; dictionaries, indexes, defaults,
// transfer types, ranges and filters, repair-and-retry, connection errors, the event table, and the
// wizard's exact command line.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>

#include "converter/console_display.h"
#include "converter/converter_app.h"
#include "converter/fs_util.h"
#include "converter/tests/test_tables.h"
#include "ff2/table.h"
#include "ff2/writer.h"
#include "tablestore/check.h"
#include "tablestore/tablestore.h"
#include "tablestore/testing/fault_vfs.h"

namespace qv::converter {
namespace {

namespace fs = std::filesystem;

// Records every logged event and question as (kind, text), with kind -1 for questions. It raises
// the abort flag on the cancelAfter-th record-progress report of table number cancelTable.
struct Recorder : TNxiDisplayHook {
  std::vector<std::pair<int, std::string>> events;
  // table is the index from the latest TableProgress, and seen counts the progress reports since
  // then; cancelAfter 0 never fires, because seen is at least 1 after the increment.
  long long cancelTable = 0, cancelAfter = 0, table = 0, seen = 0;
  bool aborted = false;
  bool IsAborted() override { return aborted; }
  void ResetAbort() override { aborted = false; }
  void RecordProgress(long long, long long) override {
    // Example: cancelTable 2, cancelAfter 2 with -ob=10 aborts during table B, which then keeps 20
    // of its 30 records.
    if (table == cancelTable && ++seen == cancelAfter) aborted = true;
  }
  void BeginRun() override {}
  void EndRun() override {}
  void ShowStatus(const std::string&) override {}
  bool AskYesNo(const std::string& t) override {
    events.emplace_back(-1, t);
    // Answering no means a question, such as whether to show the error log, opens nothing; kind -1
    // lets tests count questions.
    return false;
  }
  void ShowEventLog() override {}
  void LogEvent(std::uint8_t k, const std::string& t) override { events.emplace_back(k, t); }
  void TableProgress(const std::string&, const std::string&, long long, long long index) override {
    table = index;
    seen = 0;
  }
  int Count(const std::string& text) const {
    return static_cast<int>(std::count_if(events.begin(), events.end(), [&](auto& e) { return e.second == text; }));
  }
  bool Has(int kind, const std::string& prefix) const {
    for (auto& e : events)
      if ((kind < -1 || e.first == kind) && e.second.compare(0, prefix.size(), prefix) == 0) return true;
    return false;
  }
  std::string Dump() const {
    std::string s;
    for (auto& e : events) s += std::to_string(e.first) + " " + e.second + "\n";
    return s;
  }
};

// Gives each test its own folder, named after the test, with ff for FlashFiler sources, nx for the
// target database and prog as the program folder.
class Converter : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::path(::testing::TempDir()) /
            ("konv_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    // Leftovers from an earlier run of the same test are removed first.
    fs::remove_all(root_);
    fs::create_directories(root_ / "ff");
    fs::create_directories(root_ / "nx");
    fs::create_directories(root_ / "prog");
  }
  void TearDown() override {
    // Free runs before remove_all, so the engines release the folders before they are deleted.
    objects_.Free();
    fs::remove_all(root_);
  }
  std::string Src() const { return (root_ / "ff").string(); }
  std::string Dst() const { return (root_ / "nx").string(); }

  // Parses the options of an automatic run on the test folders and creates the five objects.
  void Prepare(std::vector<std::string> args) {
    options_ = std::make_unique<TNxiCommandLineParser>(2);
    RegisterConverterOptions(*options_);
    // The fixed options go first, so a test's own -fd, -nd and the like are parsed later and
    // replace them, since a single-value option keeps its last value.
    args.insert(args.begin(), {"-fd=" + Src(), "-nd=" + Dst(), "-auto", "-noserver"});
    EXPECT_TRUE(options_->Parse(args));
    // Objects from an earlier call are freed first, so one test can run several conversions.
    objects_.Free();
    objects_.Create(*options_, (root_ / "prog").string());
  }

  // Runs a whole transfer as automatic mode does, reporting to the recorder.
  bool Convert(std::vector<std::string> args) {
    Prepare(std::move(args));
    // Hooks are set before Initialize so connection errors reach the recorder.
    objects_.TransferManager->SetHooks(&rec_);
    // Follows automatic mode's order: both engines, then CheckEnvironment, then TransferTables.
    // The first failure returns false and skips the later steps.
    if (!objects_.SourceEngine->Initialize() || !objects_.TargetEngine->Initialize()) return false;
    if (!objects_.TransferManager->CheckEnvironment()) return false;
    return objects_.TransferManager->TransferTables();
  }

  // Runs the automatic mode itself (as the program does) and returns its exit code.
  int ConvertAuto(std::vector<std::string> args) {
    // RunBatch builds and owns its display through CreateBatchDisplay, so this wrapper only
    // forwards each call to the fixture's recorder, which outlives the run.
    struct Forward : TNxiDisplayHook {
      Recorder* r;
      explicit Forward(Recorder* rec) : r(rec) {}
      bool IsAborted() override { return r->IsAborted(); }
      void ResetAbort() override { r->ResetAbort(); }
      void RecordProgress(long long c, long long t) override { r->RecordProgress(c, t); }
      void BeginRun() override {}
      void EndRun() override {}
      void ShowStatus(const std::string&) override {}
      bool AskYesNo(const std::string& t) override { return r->AskYesNo(t); }
      void ShowEventLog() override {}
      void LogEvent(std::uint8_t k, const std::string& t) override { r->LogEvent(k, t); }
      void TableProgress(const std::string& s, const std::string& d, long long n, long long i) override {
        r->TableProgress(s, d, n, i);
      }
    };
    Prepare(std::move(args));
    objects_.TransferManager->CreateBatchDisplay = [this] { return std::make_unique<Forward>(&rec_); };
    objects_.TransferManager->RunBatch();
    return objects_.TransferManager->AutomaticExitCode();
  }

  Recorder rec_;
  fs::path root_;
  std::unique_ptr<TNxiCommandLineParser> options_;
  TNxiConverterObjects objects_;
};

std::string FileBytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Names and contents of every file in a folder.
std::map<std::string, std::string> FolderContents(const fs::path& folder) {
  std::map<std::string, std::string> out;
  // Keyed by file name, so comparing two snapshots shows changed, added or removed files.
  for (const auto& e : fs::directory_iterator(folder)) out[e.path().filename().string()] = FileBytes(e.path());
  return out;
}

ff2::FieldDef Ff2Field(const std::string& name, ff2::FieldType type, int units = 0) {
  ff2::FieldDef f;
  f.name = name;
  f.type = type;
  f.units = units;
  return f;
}

// Writes a small FlashFiler table with the given records.
void WriteFf2(const std::string& path, const ff2::Dictionary& d, const std::vector<std::vector<ff2::Value>>& rows,
              std::uint32_t autoInc = 0) {
  ff2::WriterOptions o;
  o.auto_inc_value = autoInc;
  auto w = ff2::TableWriter::Create(path, d, o);
  ASSERT_TRUE(w.ok()) << w.status().ToString();
  for (const auto& r : rows) ASSERT_TRUE((*w)->AddRecord(r).ok());
  ASSERT_TRUE((*w)->Finish().ok());
}

// Overwrites bytes of field `field` of record `record` (file order) in place.
void PatchField(const std::string& path, int record, int field, size_t at, const std::string& bytes) {
  // Steps the cursor record + 1 times (record counts from 0). The position is the record's ref
  // plus 1, plus the field's offset in the dictionary, plus at.
  std::uint64_t pos = 0;
  {
    auto t = ff2::Table::Open(path);
    ASSERT_TRUE(t.ok());
    auto c = (*t)->OpenCursor();
    for (int i = 0; i <= record; ++i) ASSERT_TRUE((*c)->Next());
    pos =
        (*c)->ref() + 1 + static_cast<std::uint64_t>((*t)->dictionary().fields[static_cast<size_t>(field)].offset) + at;
  }
  std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
  f.seekp(static_cast<std::streamoff>(pos));
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Ends the data-block chain after its first block (the header still counts every record).
void CutChainAfterFirstBlock(const std::string& path) {
  std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
  char header[0x4C];
  f.read(header, sizeof header);
  std::uint32_t blockSize, first;
  // Block size and first block number come from fixed offsets in the header read above.
  std::memcpy(&blockSize, header + 0x10, 4);
  std::memcpy(&first, header + 0x44, 4);
  // Block number times block size gives the block's file position; the four 0xFF bytes go 0x18
  // bytes into it.
  f.seekp(static_cast<std::streamoff>(first) * blockSize + 0x18);
  f.write("\xFF\xFF\xFF\xFF", 4);
}

// Compares every record of a FlashFiler table with the converted table, field by field, without using the
// converter's own conversions.
void ExpectSameRecords(const std::string& ff2Path, const std::string& folder, const std::string& table) {
  // Walks the source cursor and the target table in step, so both must hold the records in the
  // same order.
  auto src = ff2::Table::Open(ff2Path);
  ASSERT_TRUE(src.ok()) << src.status().ToString();
  auto db = ts::Database::OpenFolder(folder, "nx1");
  ASSERT_TRUE(db.ok());
  auto dst = db->OpenTable(table);
  ASSERT_TRUE(dst.ok()) << dst.status().ToString();
  const ff2::Dictionary& d = (*src)->dictionary();
  auto cursor = (*src)->OpenCursor();
  ASSERT_TRUE(cursor.ok());
  ts::Table& t = **dst;
  ASSERT_TRUE(t.First().ok());
  long long n = 0;
  while ((*cursor)->Next()) {
    ASSERT_TRUE(t.has_record()) << table << ": target ends after " << n << " records";
    for (size_t i = 0; i < d.fields.size(); ++i) {
      const ff2::FieldDef& f = d.fields[i];
      ff2::Value a = (*cursor)->Get(static_cast<int>(i));
      std::string where = table + "." + f.name + " record " + std::to_string(n);
      // A BLOB value holds a reference that is read through ReadBlob, and the BLOB contents are
      // compared byte for byte.
      if (f.IsBlob()) {
        auto isNull = t.IsNull(f.name);
        ASSERT_TRUE(isNull.ok());
        if (a.is_null()) {
          EXPECT_TRUE(*isNull) << where;
          continue;
        }
        auto content = (*src)->ReadBlob(static_cast<std::uint64_t>(a.i));
        ASSERT_TRUE(content.ok());
        auto copied = t.GetBlob(f.name);
        ASSERT_TRUE(copied.ok()) << where;
        EXPECT_EQ(*copied, *content) << where;
        continue;
      }
      auto got = t.GetAt(static_cast<int>(i));
      ASSERT_TRUE(got.ok()) << where;
      const ts::Value& b = *got;
      if (a.is_null()) {
        EXPECT_TRUE(b.is_null()) << where << " = " << b.ToString();
        continue;
      }
      ASSERT_FALSE(b.is_null()) << where;
      switch (a.kind) {
        case ff2::ValueKind::kBool:
          EXPECT_EQ(b.as_bool(), a.b) << where;
          break;
        case ff2::ValueKind::kInt:
          // The target is expected to hold Comp scaled by 10000; a source 5 must read back as
          // 50000.
          EXPECT_EQ(b.as_int(), f.type == ff2::FieldType::kComp ? a.i * 10000 : a.i) << where;
          break;
        case ff2::ValueKind::kDouble:
          // Single values are compared after rounding both sides to float, so they only have to
          // agree at that precision.
          if (f.type == ff2::FieldType::kSingle)
            EXPECT_EQ(static_cast<float>(b.as_float()), static_cast<float>(a.d)) << where;
          else
            EXPECT_EQ(b.as_float(), a.d) << where;
          break;
        case ff2::ValueKind::kExtended:
          // The Extended value must equal its conversion to double exactly.
          EXPECT_EQ(b.as_float(), static_cast<double>(a.ld)) << where;
          break;
        case ff2::ValueKind::kCurrency:
          EXPECT_EQ(b.as_int(), a.i) << where;
          break;
        case ff2::ValueKind::kDate:
          // Dates compare as day numbers, times as milliseconds since midnight (08:30:15.000 is
          // 30615000), and date-times as day number × 86400000 plus those milliseconds.
          EXPECT_EQ(b.as_int(), ff2::DayNumber(a.date)) << where;
          break;
        case ff2::ValueKind::kTime:
          EXPECT_EQ(b.as_int(), ((a.time.hour * 60 + a.time.minute) * 60 + a.time.second) * 1000 + a.time.millisecond)
              << where;
          break;
        case ff2::ValueKind::kDateTime:
          EXPECT_EQ(b.as_int(), ff2::DayNumber(a.date) * 86400000LL +
                                    ((a.time.hour * 60 + a.time.minute) * 60 + a.time.second) * 1000LL +
                                    a.time.millisecond)
              << where;
          break;
        case ff2::ValueKind::kString:
        case ff2::ValueKind::kBytes:
          EXPECT_EQ(b.as_string(), a.s) << where;
          break;
        default:
          ADD_FAILURE() << where << " unexpected kind";
      }
    }
    ++n;
    ASSERT_TRUE(t.Next().ok());
  }
  ASSERT_TRUE((*cursor)->status().ok());
  // Once the source ends, the target must not hold any further record.
  EXPECT_FALSE(t.has_record() && !t.eof()) << table << ": target has more records";
  // The number of records read must also match the count in the source header.
  EXPECT_EQ(n, (*src)->header().record_count) << table;
}

TEST_F(Converter, EverySampleTableFieldByField) {
  std::vector<std::string> tables;
  // Only the .FF2 sample files are copied; each one's stem becomes an expected table name.
  for (const auto& e : fs::directory_iterator(KONV_FF2_SAMPLES))
    if (e.path().extension() == ".FF2") {
      fs::copy_file(e.path(), root_ / "ff" / e.path().filename());
      tables.push_back(e.path().stem().string());
    }
  // The lower bound makes sure an empty samples folder cannot pass.
  ASSERT_GE(tables.size(), 9u);
  ASSERT_TRUE(Convert({})) << rec_.Dump();
  std::string stats = std::to_string(tables.size()) + " Tabellen bearbeitet\r\n" + std::to_string(tables.size()) +
                      " Übertragungen erfolgreich\r\n0 Übertragungen fehlgeschlagen";
  EXPECT_TRUE(rec_.Has(ekStatistics, stats)) << rec_.Dump();
  for (const auto& t : tables) {
    SCOPED_TRACE(t);
    ExpectSameRecords((root_ / "ff" / (t + ".FF2")).string(), Dst(), t);
    EXPECT_TRUE(rec_.Has(ekStatistics, "Prüfung \"" + t + "\" ---> \"" + t + "\""));
  }
  int verified = 0;
  // Exactly one unchanged-copy check per table.
  for (auto& e : rec_.events) verified += e.second.find("Kopie vollständig und unverändert") != std::string::npos;
  EXPECT_EQ(verified, static_cast<int>(tables.size()));
}

TEST_F(Converter, EveryFieldTypeDefaultsIndexesAndAutoInc) {
  std::string path = (root_ / "ff" / "ALLTYPES.FF2").string();
  // 40 records with a block size of 16384, which the target dictionary must carry over.
  ASSERT_TRUE(testing::WriteAllTypesTable(path, 40, 16384).ok());
  ASSERT_TRUE(Convert({})) << rec_.Dump();
  ExpectSameRecords(path, Dst(), "ALLTYPES");

  auto db = ts::Database::OpenFolder(Dst(), "nx1");
  auto dict = db->GetDictionary("ALLTYPES");
  ASSERT_TRUE(dict.ok());
  using T = ts::FieldType;
  // The expected target type of each source field, in field order; several source types map to the
  // same target type.
  std::vector<T> types = {
      T::kAutoInc,    T::kBoolean,     T::kChar,      T::kWideChar, T::kByte,      T::kWord16,      T::kWord32,
      T::kInt8,       T::kInt16,       T::kInt32,     T::kSingle,   T::kDouble,    T::kExtended,    T::kCurrency,
      T::kCurrency,   T::kDate,        T::kTime,      T::kDateTime, T::kBlob,      T::kBlobMemo,    T::kBlobMemo,
      T::kBlob,       T::kBlobGraphic, T::kBlob,      T::kBlob,     T::kByteArray, T::kShortString, T::kShortString,
      T::kNullString, T::kNullString,  T::kWideString};
  ASSERT_EQ(dict->fields.size(), types.size());
  for (size_t i = 0; i < types.size(); ++i) EXPECT_EQ(dict->fields[i].type, types[i]) << dict->fields[i].name;
  EXPECT_EQ(dict->fields[26].units, 30);
  EXPECT_TRUE(dict->fields[28].required);
  EXPECT_FALSE(dict->fields[26].required);
  EXPECT_EQ(dict->fields[14].decimals, 2);
  EXPECT_EQ(dict->fields[9].description, "Feld I32");
  EXPECT_EQ(dict->files.at(0).block_size, 16384);
  // Defaults.
  EXPECT_EQ(dict->fields[9].default_value, ts::Value::Int(42));
  EXPECT_EQ(dict->fields[15].default_value, ts::Value::Date(*ts::DayNumber(2001, 2, 3)));
  // (8·3600 + 30·60 + 15)·1000 = 30615000 milliseconds.
  EXPECT_EQ(dict->fields[16].default_value, ts::Value::Time((8 * 3600 + 30 * 60 + 15) * 1000));
  EXPECT_EQ(dict->fields[17].default_value.ToString(), "1999-12-31 23:59:58");
  EXPECT_EQ(dict->fields[14].default_value, ts::Value::Currency(123450));
  EXPECT_EQ(dict->fields[28].default_value, ts::Value::Text("Vorgabe"));
  EXPECT_EQ(dict->fields[1].default_value, ts::Value::Bool(true));
  EXPECT_TRUE(dict->fields[11].default_value.is_null());
  // Indexes from number 1 with their text-key attributes.
  ASSERT_EQ(dict->indexes.size(), 3u);
  const ts::IndexDef& byName = dict->indexes[0];
  EXPECT_EQ(byName.name, "ByName");
  EXPECT_FALSE(byName.unique);
  ASSERT_EQ(byName.keys.size(), 1u);
  EXPECT_TRUE(byName.keys[0].descending);
  EXPECT_TRUE(byName.keys[0].ignore_case);
  EXPECT_EQ(byName.keys[0].locale.locale, 0x400);
  EXPECT_TRUE(byName.keys[0].locale.string_sort);
  EXPECT_TRUE(dict->indexes[1].unique);
  ASSERT_EQ(dict->indexes[2].keys.size(), 2u);
  EXPECT_EQ(dict->indexes[2].keys[0].locale.locale, 0);  // integer key: plain
  EXPECT_FALSE(dict->indexes[2].keys[1].ignore_case);
  // The highest auto-increment value was carried over.
  auto t = db->OpenTable("ALLTYPES");
  ASSERT_TRUE(t.ok());
  EXPECT_EQ(*(*t)->GetAutoIncValue(), 400);
}

TEST_F(Converter, FieldListLeavesOutIndexesOfMissingFields) {
  ASSERT_TRUE(testing::WriteAllTypesTable((root_ / "ff" / "T.FF2").string(), 10).ok());
  // Only the listed fields are transferred, with field names compared regardless of letter case
  // ("i32"). Indexes that use other fields are dropped, leaving ByName and ById.
  ASSERT_TRUE(Convert({"-ft=T", "-ff=ID", "-ff=SSTR", "-ff=i32"})) << rec_.Dump();
  auto db = ts::Database::OpenFolder(Dst(), "nx1");
  auto dict = db->GetDictionary("T");
  ASSERT_EQ(dict->fields.size(), 3u);
  std::vector<std::string> names;
  for (auto& ix : dict->indexes) names.push_back(ix.name);
  EXPECT_EQ(names, (std::vector<std::string>{"ByName", "ById"}));

  // With -ox- and nttDuplicate, the table is created again with all 31 fields and no index.
  ASSERT_TRUE(Convert({"-ft=T", "-ox-", "-ot=nttDuplicate"})) << rec_.Dump();
  dict = db->GetDictionary("T");
  EXPECT_EQ(dict->fields.size(), 31u);
  EXPECT_TRUE(dict->indexes.empty());
}

TEST_F(Converter, TransferTypesOnRealTables) {
  ASSERT_TRUE(testing::WriteAllTypesTable((root_ / "ff" / "T.FF2").string(), 12).ok());
  // Returns -1 when the table cannot be opened.
  auto rows = [&] {
    auto db = ts::Database::OpenFolder(Dst(), "nx1");
    auto t = db->OpenTable("T");
    return t.ok() ? *(*t)->RecordCount() : -1;
  };
  ASSERT_TRUE(Convert({}));
  EXPECT_EQ(rows(), 12);
  // Merge again: every record clashes with the unique index on ID and is skipped.
  rec_ = Recorder();
  ASSERT_TRUE(Convert({"-ot=nttMerge"})) << rec_.Dump();
  EXPECT_EQ(rows(), 12);
  EXPECT_EQ(rec_.Count("Datensatz existiert bereits! - Speichern wird abgebrochen und mit nächstem Datensatz "
                       "weitergemacht"),
            12);
  EXPECT_TRUE(rec_.Has(ekStatistics,
                       "Prüfung \"T\" ---> \"T\"\r\n12 Quelldatensätze, 12 gelesen, 12 laut Dateikopf\r\n"
                       "0 geschrieben, 12 Duplikate übersprungen"))
      << rec_.Dump();
  // Replace keeps 12 records; Layout leaves the structure with no records.
  ASSERT_TRUE(Convert({"-ot=nttReplace"}));
  EXPECT_EQ(rows(), 12);
  ASSERT_TRUE(Convert({"-ot=nttLayout"}));
  EXPECT_EQ(rows(), 0);
  // nshNull turns empty texts into null, as record 0's SASTR shows.
  ASSERT_TRUE(Convert({"-ot=nttDuplicate", "-os=nshNull", "-ft=T", "-ff=ID", "-ff=SASTR"})) << rec_.Dump();
  EXPECT_EQ(rows(), 12);
  {
    auto db = ts::Database::OpenFolder(Dst(), "nx1");
    auto t = db->OpenTable("T");
    ASSERT_TRUE((*t)->First().ok());
    EXPECT_TRUE(*(*t)->IsNull("SASTR"));  // the empty text of record 0 became null
  }
  // A required text field refuses the null that nshNull makes of an empty text: the table fails.
  rec_ = Recorder();
  EXPECT_FALSE(Convert({"-ot=nttDuplicate", "-os=nshNull", "-ff=ID", "-ff=NSTR", "-ft=T"}));
  EXPECT_TRUE(rec_.Has(ekError, "Fehler beim Speicher eines Datensatzes:")) << rec_.Dump();
}

TEST_F(Converter, RangeAndFilterRestrictTheSource) {
  ASSERT_TRUE(testing::WriteAllTypesTable((root_ / "ff" / "T.FF2").string(), 12).ok());
  auto rows = [&] {
    auto db = ts::Database::OpenFolder(Dst(), "nx1");
    auto t = db->OpenTable("T");
    return t.ok() ? *(*t)->RecordCount() : -1;
  };
  // IDs are 10, 20, 1 (handed out), 40, ..., 120.
  struct Case {
    std::vector<std::string> args;
    long long rows;
  } cases[] = {
      {{"-rr+", "-ri=False;False;ById", "-rs=ID;ftAutoInc;False;40", "-re=ID;ftAutoInc;False;80"}, 5},
      {{"-rr+", "-ri=True;False;ById", "-rs=ID;ftAutoInc;False;40", "-re=ID;ftAutoInc;False;80"}, 4},
      {{"-rr-", "-ri=True;False;ById", "-rs=ID;ftAutoInc;False;40"}, 12},
      {{"-rf+", "-rd=I32 > 5000"}, 5},
      {{"-rf+", "-rd=I32 > 5000", "-rd=AND FLAG = TRUE"}, 2},
  };
  for (const auto& c : cases) {
    auto args = c.args;
    // nttDuplicate makes each case begin from a new target table instead of adding to the previous
    // case's records.
    args.push_back("-ot=nttDuplicate");
    rec_ = Recorder();
    ASSERT_TRUE(Convert(args)) << rec_.Dump();
    EXPECT_EQ(rows(), c.rows) << ::testing::PrintToString(c.args);
  }
  rec_ = Recorder();
  // A filter naming an unknown field makes the table fail.
  EXPECT_FALSE(Convert({"-rf+", "-rd=NICHTDA > 1", "-ot=nttDuplicate"}));
  EXPECT_TRUE(rec_.Has(ekError, "Data transfer failed due to error\r\n")) << rec_.Dump();
}

// Each kind of damage ends with the right events, counts and exit code, and the source folder exactly as it was.
TEST_F(Converter, DamagedSourcesLoseNothingSilently) {
  using F = ff2::FieldType;
  const std::string stats = "1 Tabellen bearbeitet\r\n";
  // make builds the damaged source, and events lists (kind, text part) pairs that must appear.
  // repaired tells whether exactly one repair-and-retry is expected.
  struct Case {
    const char* name;
    std::function<void(const std::string& path)> make;
    int exitCode;
    std::string statistics;
    std::vector<std::pair<int, std::string>> events;  // kind and a part of the text
    bool repaired;
  } cases[] = {
      {"chain cut short",
       [](const std::string& p) {
         // The header counts 40 records but the chain ends early. The expected events show a first
         // copy that deviates, then a repair and a complete copy of all 40.
         ASSERT_TRUE(testing::WriteAllTypesTable(p, 40).ok());
         CutChainAfterFirstBlock(p);
       },
       kExitConverted,
       stats + "1 Übertragungen erfolgreich\r\n0 Übertragungen fehlgeschlagen",
       {{ekStatistics, " laut Dateikopf\r\n"},
        {ekStatistics, "Kopie weicht von der Quelle ab"},
        {ekStatistics, "40 Quelldatensätze, 40 gelesen, 40 laut Dateikopf\r\n40 geschrieben"},
        {ekStatistics, "Kopie vollständig und unverändert"}},
       true},
      {"bad BLOB",
       [](const std::string& p) {
         ASSERT_TRUE(testing::WriteAllTypesTable(p, 20).ok());
         std::int64_t block = testing::FirstBlobBlock(p);
         ASSERT_GT(block, 0);
         std::fstream f(p, std::ios::in | std::ios::out | std::ios::binary);
         // The block number is turned into a file position with a 4096-byte block.
         f.seekp(block * 4096);
         f.write("XXXX", 4);  // the BLOB block loses its signature
       },
       kExitWithLosses,
       stats + "0 Übertragungen erfolgreich\r\n0 Übertragungen fehlgeschlagen\r\n1 Übertragungen mit Verlusten",
       {{ekError, " BLOBs waren unlesbar und sind im Ziel leer (NULL)"},
        {ekStatistics, "Kopie mit Verlusten: 0 Datensätze und "}},
       true},
      {"unique key with umlaut variants",
       [](const std::string& p) {
         // The two names count as distinct keys in the source's case-insensitive unique index, but
         // as equal in the target's, so record 2 fails.
         ff2::Dictionary d;
         d.fields = {Ff2Field("NR", F::kInt32, 10), Ff2Field("NAME", F::kShortString, 20)};
         ff2::IndexDef ix;
         ix.name = "ByName";
         ix.fields = {{1, ""}};
         ix.allow_duplicates = false;
         ix.case_insensitive = true;
         d.indexes = {ix};
         WriteFf2(p, d,
                  {{ff2::Value::Int(1), ff2::Value::String("M\xC3\xBCller")},
                   {ff2::Value::Int(2), ff2::Value::String("M\xC3\x9CLLER")},
                   {ff2::Value::Int(3), ff2::Value::String("Meier")}});
       },
       kExitTablesFailed,
       stats + "0 Übertragungen erfolgreich\r\n1 Übertragungen fehlgeschlagen",
       {{ekError, "Tabelle \"T\", Datensatz 2: in der Quelle eindeutiger Schlüssel ist im Ziel doppelt"},
        {ekError, "Index \"ByName\": Schlüssel \"M\xC3\x9CLLER\" trifft auf vorhandenen Schlüssel \"M\xC3\xBCller\""},
        {ekStatistics, "Kopie weicht von der Quelle ab"}},
       false},
      {"Comp beyond the range of the target",
       [](const std::string& p) {
         ff2::Dictionary d;
         d.fields = {Ff2Field("NR", F::kInt32, 10), Ff2Field("CMP", F::kComp, 19)};
         // Scaled by 10000, as ExpectSameRecords expects for Comp, 10^18 becomes 10^22, which is
         // beyond the range of a 64-bit integer.
         WriteFf2(
             p, d,
             {{ff2::Value::Int(1), ff2::Value::Int(5)}, {ff2::Value::Int(2), ff2::Value::Int(1000000000000000000LL)}});
       },
       kExitTablesFailed,
       stats + "0 Übertragungen erfolgreich\r\n1 Übertragungen fehlgeschlagen",
       {{ekError, "Tabelle \"T\", Datensatz 2, Feld \"CMP\": der Wert kann im Ziel nicht gespeichert werden"}},
       false},
      {"Extended beyond double precision",
       [](const std::string& p) {
         ff2::Dictionary d;
         d.fields = {Ff2Field("EXT", F::kExtended, 20)};
         // The second value is closer to 1 than a double can show, so it cannot be stored without
         // change.
         WriteFf2(p, d, {{ff2::Value::Extended(1.5L)}, {ff2::Value::Extended(1.0L + 1.0L / 1152921504606846976.0L)}});
       },
       kExitTablesFailed,
       stats + "0 Übertragungen erfolgreich\r\n1 Übertragungen fehlgeschlagen",
       {{ekError,
         "Tabelle \"T\", Datensatz 2, Feld \"EXT\": der Wert kann im Ziel nicht gespeichert werden\r\n"
         "Extended-Wert 1.000000000000000000867"}},
       false},
      {"NUL in a string",
       [](const std::string& p) {
         ff2::Dictionary d;
         d.fields = {Ff2Field("NAME", F::kShortString, 10)};
         WriteFf2(p, d, {{ff2::Value::String("AXB")}});
         PatchField(p, 0, 0, 2, std::string(1, '\0'));  // after the length byte and "A"
       },
       kExitTablesFailed,
       stats + "0 Übertragungen erfolgreich\r\n1 Übertragungen fehlgeschlagen",
       {{ekError, "Tabelle \"T\", Datensatz 1, Feld \"NAME\": der Wert kann im Ziel nicht gespeichert werden"}},
       false},
      {"invalid date, counter of deleted records",
       [](const std::string& p) {
         ff2::Dictionary d;
         d.fields = {Ff2Field("ID", F::kAutoInc, 10), Ff2Field("DAT", F::kStDate)};
         WriteFf2(
             p, d,
             {{ff2::Value::Int(1), ff2::Value::Date(2001, 2, 3)}, {ff2::Value::Int(2), ff2::Value::Date(2001, 2, 4)}},
             900);  // numbers up to 900 were handed out (records deleted since)
         // Overwrites record 2's date with a stored value the expected warning calls invalid; it
         // arrives as NULL and the run ends with losses.
         PatchField(p, 1, 1, 0, std::string("\xF0\xFF\xFF\x7F", 4));
       },
       kExitWithLosses,
       stats + "0 Übertragungen erfolgreich\r\n0 Übertragungen fehlgeschlagen\r\n1 Übertragungen mit Verlusten",
       {{ekWarning,
         "Tabelle \"T\", Datensatz 2, Feld \"DAT\": ungültiges Datum (gespeicherter Wert 2147483632); als NULL "
         "übernommen"},
        {ekStatistics, "1 unlesbare Werte als NULL"}},
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both folders are rebuilt for each case, so no target table is left from an earlier case.
    fs::remove_all(root_ / "ff");
    fs::remove_all(root_ / "nx");
    fs::create_directories(root_ / "ff");
    fs::create_directories(root_ / "nx");
    const std::string path = (root_ / "ff" / "T.FF2").string();
    c.make(path);
    // Snapshot taken before the run, so any change to the source, even by a repair, fails the
    // case.
    const auto before = FolderContents(root_ / "ff");
    rec_ = Recorder();
    EXPECT_EQ(ConvertAuto({}), c.exitCode) << rec_.Dump();
    EXPECT_TRUE(FolderContents(root_ / "ff") == before) << "the source folder changed";
    EXPECT_TRUE(rec_.Has(ekStatistics, c.statistics)) << rec_.Dump();
    for (const auto& [kind, text] : c.events) {
      bool found = false;
      for (const auto& e : rec_.events) found = found || (e.first == kind && e.second.find(text) != std::string::npos);
      EXPECT_TRUE(found) << text << "\n" << rec_.Dump();
    }
    EXPECT_EQ(rec_.Count("Repariere vorhandene Tabelle"), c.repaired ? 1 : 0) << rec_.Dump();
    // When the run is not fully converted, no event may claim a complete copy.
    if (c.exitCode != kExitConverted) {
      for (const auto& e : rec_.events) {
        EXPECT_EQ(e.second.find("Kopie vollständig"), std::string::npos) << e.second;
      }
    }
  }
  // The counter of the last case starts from the FlashFiler header, not from the highest copied number.
  auto db = ts::Database::OpenFolder(Dst(), "nx1");
  auto t = db->OpenTable("T");
  ASSERT_TRUE(t.ok());
  // The header's counter is 900, while the highest ID actually copied is 2.
  EXPECT_EQ(*(*t)->GetAutoIncValue(), 900);
  EXPECT_EQ(*(*t)->RecordCount(), 2);
}

TEST_F(Converter, ExitCodesOfTheAutomaticMode) {
  // An empty source folder still counts as converted.
  EXPECT_EQ(ConvertAuto({}), kExitConverted);  // nothing to convert
  ASSERT_TRUE(testing::WriteAllTypesTable((root_ / "ff" / "A.FF2").string(), 30).ok());
  ASSERT_TRUE(testing::WriteAllTypesTable((root_ / "ff" / "B.FF2").string(), 30).ok());
  EXPECT_EQ(ConvertAuto({"-ot=nttDuplicate"}), kExitConverted) << rec_.Dump();
  rec_ = Recorder();
  // Aborts on the first progress report of the first table.
  rec_.cancelTable = 1;
  rec_.cancelAfter = 1;
  EXPECT_EQ(ConvertAuto({"-ob=10", "-ot=nttDuplicate"}), kExitCancelled);
  EXPECT_EQ(ConvertAuto({"-nd=" + (root_ / "fehlt").string()}), kExitNotReachable);
  EXPECT_EQ(ConvertAuto({"-fs=Alter Server"}), kExitNotReachable);
  // The process itself ends with the code (the wizard's call).
  ff2::Dictionary d;
  // Table C cannot be converted, so every later run on this folder fails a table.
  d.fields = {Ff2Field("CMP", ff2::FieldType::kComp, 19)};
  WriteFf2((root_ / "ff" / "C.FF2").string(), d, {{ff2::Value::Int(1000000000000000000LL)}});
  // A failed table: the question about the log is asked only when the run may wait for the user.
  const std::string question = "Es konnten nicht alle Tabellen konvertiert werden! Fehlerprotokoll anzeigen?";
  rec_ = Recorder();
  EXPECT_EQ(ConvertAuto({"-ot=nttDuplicate"}), kExitTablesFailed);
  EXPECT_EQ(rec_.Count(question), 1);
  rec_ = Recorder();
  EXPECT_EQ(ConvertAuto({"-ot=nttDuplicate", "-nowait"}), kExitTablesFailed);
  EXPECT_EQ(rec_.Count(question), 0);
  TNxiConverterEnvironment env;
  env.ProgramFolder = (root_ / "prog").string();
  // The whole program through RunConverter, with no display set in env, returns the same code.
  EXPECT_EQ(RunConverter({"-fd=" + Src(), "-nd=" + Dst(), "-auto", "-nowait", "-noserver", "-noabort"}, env),
            kExitTablesFailed);
}

// A table created by a run that stopped in the middle of its copy is recognised and created anew.
TEST_F(Converter, IncompleteTableOfAnInterruptedRunIsRedone) {
  ASSERT_TRUE(testing::WriteAllTypesTable((root_ / "ff" / "T.FF2").string(), 30).ok());
  // With -ob=10, cancelling after the second report leaves 20 records and the incomplete mark.
  rec_.cancelTable = 1;
  rec_.cancelAfter = 2;
  EXPECT_EQ(ConvertAuto({"-ob=10"}), kExitCancelled);
  {
    auto db = ts::Database::OpenFolder(Dst(), "nx1");
    auto t = db->OpenTable("T");
    ASSERT_TRUE(t.ok());
    EXPECT_EQ(*(*t)->RecordCount(), 20);
    EXPECT_TRUE(*(*t)->HasIncompleteMark());
  }
  rec_ = Recorder();
  // Under the default merge, the incomplete mark makes the converter create the table anew.
  EXPECT_EQ(ConvertAuto({}), kExitConverted) << rec_.Dump();  // a merge would skip or double records
  EXPECT_TRUE(rec_.Has(ekWarning, "Zieltabelle \"T\" ist von einer unterbrochenen Übertragung unvollständig"));
  ExpectSameRecords((root_ / "ff" / "T.FF2").string(), Dst(), "T");
  auto db = ts::Database::OpenFolder(Dst(), "nx1");
  EXPECT_FALSE(*(*db->OpenTable("T"))->HasIncompleteMark());
}

// A crash at any write of a created table's transfer leaves the target consistent and either complete or
// marked incomplete with whole committed blocks; the next run converts it completely. Once as a process that
// dies (what was written stays), once as a power failure (what no sync made durable is lost).
TEST_F(Converter, CrashAtAnyWriteOfATableTransfer) {
  const std::string source = (root_ / "ff" / "T.FF2").string();
  ASSERT_TRUE(testing::WriteAllTypesTable(source, 12).ok());
  const std::string target = (root_ / "nx" / "T.nx1").string();
  for (bool loseUnsynced : {false, true}) {
    bool completed = false;
    // n is the write at which the fault fires. n rises until a run completes with the fault never
    // reached, so every write of the transfer gets a turn, up to 5000.
    for (int n = 1; !completed && n < 5000; ++n) {
      SCOPED_TRACE((loseUnsynced ? "power failure at write " : "crash at write ") + std::to_string(n));
      fs::remove_all(root_ / "nx");
      fs::create_directories(root_ / "nx");
      // Blocks of 5 records, so a block that was committed leaves a multiple of 5 records.
      Prepare({"-ob=5"});
      rec_ = Recorder();
      objects_.TransferManager->SetHooks(&rec_);
      ASSERT_TRUE(objects_.SourceEngine->Initialize() && objects_.TargetEngine->Initialize());
      ASSERT_TRUE(objects_.TransferManager->CheckEnvironment());
      std::vector<std::string> fields;
      objects_.SourceEngine->GetTransferFields("T", fields);
      // Raw pointers; objects_ still owns the engines until Free.
      TNxiFlashFilerEngine* src = objects_.SourceEngine.get();
      TNxiNexusEngine* dst = objects_.TargetEngine.get();
      ts::testing::InstallFaultVfs();
      ts::testing::ArmCrash(n, loseUnsynced);
      // The steps of the transfer into a created table, each only while the process still lives.
      auto alive = [] { return !ts::testing::FaultFired(); };
      // The same steps as the transfer into a created table: structure, incomplete mark, data,
      // then removing the mark. alive() ends the chain once the fault has fired, as the dead
      // process would.
      bool ok = objects_.StructureConverter->ConvertTable(src, "T", fields, "T", dst) && alive() &&
                dst->MarkTableIncomplete("T", true) && alive();
      if (ok) {
        objects_.DataMover->TargetCreated = true;
        ok = objects_.DataMover->TransferTable(src, "T", fields, "T", dst) && alive();
      }
      ok = ok && dst->MarkTableIncomplete("T", false) && alive();
      completed = ok;
      // Freeing the objects and removing the fault layer stands for the restart before the disk is
      // inspected.
      objects_.Free();
      ts::testing::UninstallFaultVfs();

      // The restart: what is on the disk now.
      if (fs::exists(target)) {
        std::vector<std::string> problems;
        // Whatever the crash left must pass the table file check.
        ASSERT_TRUE(ts::CheckTableFile(target, "", &problems).ok()) << ::testing::PrintToString(problems);
        auto db = ts::Database::OpenFolder(Dst(), "nx1");
        auto t = db->OpenTable("T");
        ASSERT_TRUE(t.ok()) << t.status().ToString();
        // Marked: whole committed blocks (or all, when the crash came after the durable point). Not marked:
        // complete, or still empty (created but not yet marked; the next run owns an empty table as well).
        const std::int64_t rows = *(*t)->RecordCount();
        if (*(*t)->HasIncompleteMark())
          EXPECT_TRUE(rows % 5 == 0 || rows == 12) << rows << " records: not whole committed blocks";
        else
          EXPECT_TRUE(rows == 0 || rows == 12) << rows << " records, not marked incomplete";
      }
      rec_ = Recorder();
      // The next ordinary run must always end in a complete copy.
      ASSERT_TRUE(Convert({"-ob=5"})) << rec_.Dump();
      ExpectSameRecords(source, Dst(), "T");
    }
    // Proves that some n lay past the last write, so the transfer really finished once per mode.
    EXPECT_TRUE(completed);
  }
}

TEST_F(Converter, RepairOfAHealthyTableReportsNoErrors) {
  ASSERT_TRUE(testing::WriteAllTypesTable((root_ / "ff" / "T.FF2").string(), 3).ok());
  // The result does not matter; the call only sets up engines and hooks for RepairTable.
  Convert({"-ot=nttLayout"});
  ASSERT_TRUE(objects_.SourceEngine->RepairTable("T"));
  // The repair report sits between two lines of 60 '='.
  auto it =
      std::find_if(rec_.events.begin(), rec_.events.end(), [](auto& e) { return e.second == std::string(60, '='); });
  ASSERT_NE(it, rec_.events.end());
  EXPECT_EQ((it + 1)->second, "Repair complete. No errors were found.");
  EXPECT_EQ((it + 2)->second, std::string(60, '='));
  EXPECT_EQ(rec_.Count("Repairing file header 0%"), 1) << rec_.Dump();
  EXPECT_EQ(rec_.Count("Repairing blocks 100%"), 1);
  // Repairing an unknown table returns false.
  EXPECT_FALSE(objects_.SourceEngine->RepairTable("NICHTDA"));
}

TEST_F(Converter, CancelDuringTheSecondOfThreeTables) {
  for (const char* n : {"A", "B", "C"})
    ASSERT_TRUE(testing::WriteAllTypesTable((root_ / "ff" / (std::string(n) + ".FF2")).string(), 30).ok());
  rec_.cancelTable = 2;
  rec_.cancelAfter = 2;
  EXPECT_FALSE(Convert({"-ob=10"}));
  auto db = ts::Database::OpenFolder(Dst(), "nx1");
  EXPECT_EQ(*(*db->OpenTable("A"))->RecordCount(), 30);
  EXPECT_EQ(*(*db->OpenTable("B"))->RecordCount(), 20);
  // The cancel ends the run before C is started.
  EXPECT_FALSE(db->TableExists("C"));
  // A, and B up to its cancel, both count as processed and successful.
  EXPECT_TRUE(rec_.Has(ekStatistics,
                       "2 Tabellen bearbeitet\r\n2 Übertragungen erfolgreich\r\n0 Übertragungen "
                       "fehlgeschlagen"));
  EXPECT_EQ(rec_.Count("Transfer abgebrochen aufgrund Benutzeranforderung"), 1);
}

TEST_F(Converter, ConnectionErrorsAndServerEntries) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"-fd=" + (root_ / "fehlt").string()},
       "Unable to connect to FlashFiler database \"" + (root_ / "fehlt").string() + "\""},
      {{"-fs=Alter Server"}, "Unable to find FlashFiler server \"Alter Server\""},
      {{"-ns=Irgendwo"}, "Unable to find Nexus server \"Irgendwo\""},
      {{"-nd=" + (root_ / "fehlt").string()},
       "Unable to connect to Nexus database \"" + (root_ / "fehlt").string() + "\""},
  };
  for (const auto& c : cases) {
    rec_ = Recorder();
    EXPECT_FALSE(Convert(c.args));
    EXPECT_TRUE(rec_.Has(ekError, c.message)) << c.message << "\n" << rec_.Dump();
  }
  // Each engine lists only its own directory-mode server.
  EXPECT_EQ(objects_.SourceEngine->ServerNames, std::vector<std::string>{"Directory Mode (Internal)"});
  EXPECT_EQ(objects_.TargetEngine->ServerNames, std::vector<std::string>{"Directory Mode (Embedded)"});
  EXPECT_EQ(objects_.SourceEngine->GetVersionText(), "FlashFiler Version 2.13 ");
}

TEST_F(Converter, EmptyFolder) {
  EXPECT_TRUE(Convert({}));
  EXPECT_TRUE(rec_.Has(ekWarning, "Die Liste der Tabellen war leer"));
  // A kind of -1 with an empty prefix matches any question.
  EXPECT_FALSE(rec_.Has(-1, ""));  // no question
}

TEST_F(Converter, UnsupportedTypesAndBlockSizes) {
  ff2::FieldDef f;
  f.name = "ODD";
  // A type code that MapFieldType does not support.
  f.type = static_cast<ff2::FieldType>(30);
  try {
    MapFieldType(f);
    ADD_FAILURE();
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "Unsupported Source Field:  ODD[fftReserved6]");
  }
  // 1024 and 2048 become 4096; 4096 to 65536 stay as they are.
  for (auto [in, out] : std::vector<std::pair<int, int>>{
           {1024, 4096}, {4096, 4096}, {8192, 8192}, {16384, 16384}, {32768, 32768}, {65536, 65536}, {2048, 4096}})
    EXPECT_EQ(MapBlockSize(in), out) << in;
}

TEST_F(Converter, ParameterFileSectionsOfTheEngines) {
  ASSERT_TRUE(testing::WriteAllTypesTable((root_ / "ff" / "T.FF2").string(), 1).ok());
  Convert({"-ft=T", "-ff=ID", "-nt=ZIEL", "-rf+", "-rd=ID > 1"});
  std::vector<std::string> lines;
  // The manager, source and target sections are written in that order, so the text ends with the
  // Nexus section.
  objects_.TransferManager->WriteParameters(lines);
  objects_.SourceEngine->WriteParameters(lines);
  objects_.TargetEngine->WriteParameters(lines);
  std::string text;
  for (auto& l : lines) text += l + "\n";
  std::string source =
      "# === FlashFiler Engine =====================================\n# Server Name\n"
      "-fs=Directory Mode (Internal)\n# Database Name\n-fd=" +
      Src() + "\n# Table Name(s)\n-ft=T\n# Field Name(s)\n-ff=ID\n# Range Usage\n-rr-\n";
  EXPECT_NE(text.find(source), std::string::npos) << text;
  // The filter lines come after range usage and right before the Nexus section.
  EXPECT_NE(text.find("# Filter usage\n-rf+\n# Filter definition\n-rd=ID > 1\n# === Nexus Engine"), std::string::npos);
  std::string target =
      "# === Nexus Engine ==========================================\n# Server Name\n"
      "-ns=Directory Mode (Embedded)\n# Database Name\n-nd=" +
      Dst() + "\n# Table Name(s)\n-nt=ZIEL\n# Field Name(s)\n";
  EXPECT_TRUE(text.size() >= target.size() && text.compare(text.size() - target.size(), target.size(), target) == 0)
      << text;
}

// "Konfigurationsdatei schreiben" and "lesen": the file restores tables, fields, range, filter and the
// transfer settings, and never starts automatic mode.
TEST_F(Converter, ConfigurationFileRoundTrip) {
  ASSERT_TRUE(testing::WriteAllTypesTable((root_ / "ff" / "T.FF2").string(), 1).ok());
  Prepare({"-nowait"});
  auto& src = *objects_.SourceEngine;
  ASSERT_TRUE(src.Initialize() && objects_.TargetEngine->Initialize());
  src.SelectedTables = {"T"};
  src.SelectedFields = {"ID", "NAME"};
  src.UseRange = true;
  src.RangeIndexName = "ById";
  src.RangeValues.Clear();
  src.RangeValues.StartKeyExclusive = true;
  src.RangeValues.FieldCount = 1;
  // In order: name, type, start not null with "40", end null and empty.
  src.RangeValues.EnsureField(1) = {"ID", TFieldType::ftAutoInc, false, "40", true, ""};
  src.UseFilter = true;
  src.FilterLines = {"I32 > 5000", "AND NAME = 'Müller'"};
  objects_.TargetEngine->SelectedTables = {"ZIEL"};
  TNxiTransferSettings& s = objects_.TransferManager->Settings;
  s.TransferType = nttReplace;
  s.StringHandling = nshEmpty;
  s.BlockSizeValue = "25";
  s.BlockSizeUnit = "% der Gesamtdatenzahl";
  s.Language = "German Germany";
  s.Sorting = "German Phone Book order";
  s.Locale = 0x10407;
  s.IgnoreWidth = true;
  s.UseStringSort = false;
  s.ConvertIndexes = false;
  s.IndexSubstitutes = "PRIM;SEK";
  // Copy kept to compare against what is read back.
  const TNxiTransferSettings written = s;

  auto lines = ConfigurationLines(objects_);
  ASSERT_FALSE(lines.empty());
  fs::path file = root_ / "Einstellungen ä.txt";
  {
    std::ofstream out(file, std::ios::binary);
    out << ConfigurationFileText(lines);
  }
  // The filter text is written in Windows-1252 with CR LF, as the message says.
  EXPECT_NE(FileBytes(file).find("NAME = 'M\xfcller'\r\n"), std::string::npos) << "Windows-1252, CR LF";

  // The program was started in automatic mode; the file switches it off, and reading resets everything.
  options_->ParseArgument("-auto");
  src.SelectedTables.clear();
  src.FilterLines.clear();
  // Settings are reset so every value checked below comes from the file.
  s = TNxiTransferSettings();
  ASSERT_TRUE(ReadConfigurationFile(objects_, *options_, PathText(file)));
  EXPECT_FALSE(objects_.TransferManager->IsAutoMode());
  EXPECT_FALSE(objects_.TransferManager->NoWait);
  EXPECT_EQ(src.SelectedTables, (std::vector<std::string>{"T"}));
  EXPECT_EQ(src.SelectedFields, (std::vector<std::string>{"ID", "NAME"}));
  EXPECT_EQ(src.DatabaseName, Src());
  EXPECT_TRUE(src.UseRange);
  EXPECT_EQ(src.RangeIndexName, "ById");
  EXPECT_TRUE(src.RangeValues.StartKeyExclusive);
  ASSERT_EQ(src.RangeValues.FieldCount, 1);
  EXPECT_EQ(src.RangeValues.Field(1)->StartValue, "40");
  EXPECT_TRUE(src.RangeValues.Field(1)->EndNull);
  EXPECT_EQ(src.RangeValues.Field(1)->FieldType, TFieldType::ftAutoInc);
  // Rebuilt from the field values: one field, start 40, start exclusive.
  EXPECT_EQ(src.RangeValues.StartText, "[40] - [KeyExclusive]");
  EXPECT_TRUE(src.UseFilter);
  EXPECT_EQ(src.FilterLines, (std::vector<std::string>{"I32 > 5000", "AND NAME = 'Müller'"}));
  EXPECT_EQ(objects_.TargetEngine->SelectedTables, (std::vector<std::string>{"ZIEL"}));
  EXPECT_EQ(objects_.TargetEngine->DatabaseName, Dst());
  const TNxiTransferSettings& r = objects_.TransferManager->Settings;
  EXPECT_EQ(r.TransferType, written.TransferType);
  EXPECT_EQ(r.StringHandling, written.StringHandling);
  EXPECT_EQ(r.BlockSizeValue, written.BlockSizeValue);
  EXPECT_EQ(r.BlockSizeUnit, written.BlockSizeUnit);
  EXPECT_EQ(r.Language, written.Language);
  EXPECT_EQ(r.Sorting, written.Sorting);
  EXPECT_EQ(r.Locale, written.Locale);
  EXPECT_EQ(r.IgnoreWidth, written.IgnoreWidth);
  EXPECT_EQ(r.UseStringSort, written.UseStringSort);
  EXPECT_EQ(r.ConvertIndexes, written.ConvertIndexes);
  EXPECT_EQ(r.IndexSubstitutes, written.IndexSubstitutes);

  // A file that cannot be read leaves every setting at its default.
  ASSERT_TRUE(ReadConfigurationFile(objects_, *options_, PathText(root_ / "fehlt.txt")));
  EXPECT_TRUE(src.SelectedTables.empty());
  EXPECT_FALSE(src.UseRange);
  EXPECT_EQ(objects_.TransferManager->Settings.TransferType, nttMerge);
}

// The setup wizard's exact call through the program's start and end.
TEST_F(Converter, WizardCallStoresEventsBesideTheProgram) {
  ASSERT_TRUE(testing::WriteAllTypesTable((root_ / "ff" / "MANDSTAMM.FF2").string(), 5).ok());
  std::ostringstream out;
  TNxiConverterEnvironment env;
  env.ProgramFolder = (root_ / "prog").string();
  // A console display writing to out, whose events go to the target engine's event table in the
  // program folder.
  env.CreateBatchDisplay = [&](TNxiConverterObjects& o) -> std::unique_ptr<TNxiDisplayHook> {
    auto d = std::make_unique<TNxiConsoleDisplay>(out, nullptr);
    TNxiNexusEngine* target = o.TargetEngine.get();
    d->Model.WriteEvent = [target](std::uint8_t k, const std::string& t, double time) {
      target->WriteEvent(k, t, time);
    };
    return d;
  };
  std::vector<std::string> args = {"-fd=" + Src(), "-nd=" + Dst(), "-auto", "-nowait", "-noserver", "-noabort"};
  EXPECT_EQ(RunConverter(args, env), 0);
  // Two runs, so the statistics text appears twice in the event table.
  EXPECT_EQ(RunConverter(args, env), 0);  // a second run appends its events
  EXPECT_NE(out.str().find("Statistics\n1 Tabellen bearbeitet"), std::string::npos) << out.str();

  auto db = ts::Database::OpenFolder(env.ProgramFolder, "nx1");
  auto t = db->OpenTable("ImporterEvents");
  ASSERT_TRUE(t.ok()) << t.status().ToString();
  std::vector<std::string> infos;
  std::vector<int64_t> kinds;
  // Reads every stored event record in order.
  for (auto s = (*t)->First(); s.ok() && (*t)->has_record() && !(*t)->eof(); s = (*t)->Next()) {
    infos.push_back(*(*t)->GetText("EventInfo"));
    kinds.push_back(*(*t)->GetInt("EventType"));
    EXPECT_FALSE(*(*t)->IsNull("EventTime"));
  }
  ASSERT_GE(infos.size(), 20u);
  EXPECT_EQ(infos[0], "Quell-Tabelle: \r\nÜbertragungsumgebungs-Test gestartet");
  EXPECT_EQ(std::count(infos.begin(), infos.end(),
                       "1 Tabellen bearbeitet\r\n1 Übertragungen erfolgreich\r\n0 Übertragungen fehlgeschlagen"),
            2);
  EXPECT_NE(std::find(kinds.begin(), kinds.end(), 3), kinds.end());
  auto converted = db->TableExists("ImporterEvents");
  EXPECT_TRUE(converted);
  EXPECT_TRUE(ts::Database::OpenFolder(Dst(), "nx1")->TableExists("MANDSTAMM"));
}

TEST_F(Converter, EventStoreFailuresAreSilent) {
  ASSERT_TRUE(testing::WriteAllTypesTable((root_ / "ff" / "T.FF2").string(), 2).ok());
  options_ = std::make_unique<TNxiCommandLineParser>(2);
  RegisterConverterOptions(*options_);
  // A program folder that does not exist: writing an event switches events off without failing the
  // call.
  TNxiNexusEngine engine(*options_, (root_ / "gibt-es-nicht").string());
  engine.WriteEvent(0, "eins", 40000.5);
  EXPECT_TRUE(engine.EventsDisabled());
  TNxiNexusEngine good(*options_, (root_ / "prog").string());
  good.WriteEvent(2, std::string(2000, 'x'), 40000.5);  // longer than the column: stored shortened
  EXPECT_FALSE(good.EventsDisabled());
}

}  // namespace
}  // namespace qv::converter
