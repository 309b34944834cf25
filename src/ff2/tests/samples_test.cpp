// Real FlashFiler 2 tables: every sample decodes, matches its reference dump (within the dump's known
// faults) and verifies clean; facts checked by hand in the samples.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "ff2/internal.h"
#include "ff2/repair.h"
#include "ff2/table.h"
#include "fixture.h"

using namespace qv::ff2;

namespace {

// Joins the sample folder and a file name with "/".
std::string Sample(const std::string& name) { return std::string(FF2_TESTDATA) + "/" + name; }

// The header counts start at -1, so a dump without a "-- records:" line fails the count
// comparisons instead of matching zero.
struct RefTable {
  std::vector<std::string> types;                 // per field: INT, REAL, BIT, TEXT, VARCHAR, CHAR, DATETIME
  std::vector<std::vector<std::string>> records;  // value texts as printed
  int header_records = -1, header_fields = -1, header_indexes = -1;
};

// Reads the dump line by line after stripping a trailing CR. Each column line between "CREATE
// TABLE" and ");" yields the type text after "] ", cut at '(' with any trailing comma removed.
// Each line after "INSERT INTO" is one value, with leading tabs and a trailing comma removed.
RefTable ParseRef(const std::string& path) {
  RefTable r;
  std::ifstream in(path, std::ios::binary);
  std::string line;
  bool in_create = false, in_insert = false;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.rfind("-- records:", 0) == 0) {
      std::sscanf(line.c_str(), "-- records: %d fields: %d indexes: %d", &r.header_records, &r.header_fields,
                  &r.header_indexes);
    } else if (line.rfind("CREATE TABLE", 0) == 0) {
      in_create = true;
    } else if (in_create) {
      if (line == ");") {
        in_create = false;
        continue;
      }
      const size_t close = line.find("] ");
      std::string t = line.substr(close + 2);
      if (!t.empty() && t.back() == ',') t.pop_back();
      r.types.push_back(t.substr(0, t.find('(')));
    } else if (line.rfind("INSERT INTO", 0) == 0) {
      in_insert = true;
      r.records.emplace_back();
    } else if (in_insert) {
      if (line == ");") {
        in_insert = false;
        continue;
      }
      std::string v = line.substr(line.find_first_not_of('\t'));
      if (!v.empty() && v.back() == ',') v.pop_back();
      r.records.back().push_back(v);
    }
  }
  return r;
}

// Days to add to our dates to get the dump's (test2's dump uses an old, wrong date base).
int64_t DumpDateShift(const std::string& name) { return name == "test2" ? 94 : 0; }

// Checks the header counts against the dump, then walks the cursor in physical order, matching
// cursor record n to dump record n. NULL counts as "0" for INT, 0 for REAL and "" for text, as the
// dump prints them.
void CompareWithRef(const std::string& name) {
  SCOPED_TRACE(name);
  const RefTable ref = ParseRef(Sample(name + ".FF2.ref"));
  auto t = Table::Open(Sample(name + ".FF2"));
  ASSERT_TRUE(t.ok()) << t.status().ToString();
  const Dictionary& d = (*t)->dictionary();
  EXPECT_EQ(ref.header_records, (*t)->header().record_count);
  EXPECT_EQ(ref.header_fields, static_cast<int>(d.fields.size()));
  EXPECT_EQ(ref.header_indexes, static_cast<int>(d.indexes.size()));
  ASSERT_EQ(ref.types.size(), d.fields.size());
  auto c = (*t)->OpenCursor();
  ASSERT_TRUE(c.ok());
  size_t n = 0, compared = 0;
  while ((*c)->Next()) {
    ASSERT_LT(n, ref.records.size());
    const auto& rec = ref.records[n++];
    ASSERT_EQ(rec.size(), d.fields.size());
    for (size_t i = 0; i < d.fields.size(); ++i) {
      const std::string& type = ref.types[i];
      const std::string& want = rec[i];
      const Value v = (*c)->Get(static_cast<int>(i));
      SCOPED_TRACE(d.fields[i].name + " of record " + std::to_string(n) + ": dump says " + want);
      if (type == "BIT" || type == "TEXT") continue;  // the dump's Booleans and memos are placeholders
      ++compared;
      if (type == "INT") {
        EXPECT_EQ(want, v.is_null() ? "0" : std::to_string(v.i));
      } else if (type == "REAL") {
        // Currency is kept as an integer scaled by 10000, so i = 125000 compares as 12.5. The
        // tolerance is relative, but never below 1e-6.
        const double got = v.is_null() ? 0 : (v.kind == ValueKind::kCurrency ? v.i / 10000.0 : v.d);
        EXPECT_NEAR(std::stod(want), got, 1e-6 * std::max(1.0, std::fabs(got)));
      } else if (type == "VARCHAR" || type == "CHAR") {
        ASSERT_GE(want.size(), 2u);
        // Strips the surrounding quotes. The dump's bytes are ANSI, so they are converted to UTF-8
        // before comparing with v.s.
        std::string raw = want.substr(1, want.size() - 2);
        raw = raw.substr(0, raw.find('\0'));  // the dump prints a NUL Char as the raw byte
        EXPECT_EQ(qv::ff2::detail::AnsiToUtf8(raw.data(), raw.size()), v.is_null() ? "" : v.s);
      } else if (type == "DATETIME") {
        ASSERT_EQ(ValueKind::kDateTime, v.kind);
        int y, mo, da, h, mi, s;
        ASSERT_EQ(6, std::sscanf(want.c_str(), "'%d-%d-%d %d:%d:%d'", &y, &mo, &da, &h, &mi, &s));
        // Dates are compared as day numbers, with test2's dump shifted by 94 days.
        EXPECT_EQ(DayNumber({y, mo, da}), DayNumber(v.date) + DumpDateShift(name));
        // Times are compared as seconds of the day: 13:05:07 gives 47107.
        EXPECT_EQ(h * 3600 + mi * 60 + s, v.time.hour * 3600 + v.time.minute * 60 + v.time.second);
      } else {
        ADD_FAILURE() << "unknown dump type " << type;
      }
    }
  }
  EXPECT_TRUE((*c)->status().ok());
  EXPECT_EQ(ref.records.size(), n);
  // Guards against a dump whose columns are all BIT or TEXT, which would compare nothing and still
  // pass.
  EXPECT_GT(compared, 0u);
}

}  // namespace

TEST(Ff2Samples, MatchReferenceDumps) {
  for (const char* name : {"test1", "test2", "test3", "test4"}) CompareWithRef(name);
}

// Eight samples must verify with no findings. test_big must give exactly one finding, code 19 in
// block 1, with packing as its most severe action.
TEST(Ff2Samples, AllVerifyCleanExceptTheStaleIndex) {
  for (const char* name : {"test1", "test2", "test3", "test4", "post_detail", "post_list", "pre_detail", "pre_list"}) {
    auto r = VerifyTable(Sample(std::string(name) + ".FF2"));
    ASSERT_TRUE(r.ok()) << name;
    EXPECT_TRUE(r->errors.empty()) << name << ": " << (r->errors.empty() ? "" : r->errors[0].text);
  }
  // test_big: its third index row claims 84 keys for 42 records → code 19, action pack.
  auto r = VerifyTable(Sample("test_big.FF2"));
  ASSERT_TRUE(r.ok());
  ASSERT_EQ(1u, r->errors.size());
  EXPECT_EQ(19, r->errors[0].code);
  EXPECT_EQ(1, r->errors[0].block);
  EXPECT_EQ(RepairAction::kPack, r->most_severe);
}

TEST(Ff2Samples, HandCheckedFacts) {
  auto t1 = Table::Open(Sample("test1.FF2"));
  ASSERT_TRUE(t1.ok());
  const Dictionary& d1 = (*t1)->dictionary();
  EXPECT_EQ(20100, (*t1)->header().version);
  EXPECT_EQ(8u, (*t1)->auto_inc_value());
  EXPECT_EQ(FieldType::kBoolean, d1.fields[3].type);
  EXPECT_EQ("True", d1.fields[3].default_text);  // stored default byte 01
  EXPECT_EQ(FieldType::kAutoInc, d1.fields[0].type);
  ASSERT_EQ(2u, d1.indexes.size());
  EXPECT_EQ("Sequential Access Index", d1.indexes[0].name);
  const IndexDef& name_ix = d1.indexes[1];
  EXPECT_EQ(106, name_ix.key_length);
  EXPECT_TRUE(name_ix.allow_duplicates && name_ix.ascending && name_ix.case_insensitive);
  ASSERT_EQ(2u, name_ix.fields.size());
  EXPECT_EQ(2, name_ix.fields[0].field);
  // Index order of "Name" (case-insensitive: "Plate…" before "PM…").
  CursorOptions o;
  // The lowercase "name" must still open the index called "Name".
  o.index_name = "name";
  auto c = (*t1)->OpenCursor(o);
  ASSERT_TRUE(c.ok());
  std::vector<std::string> names;
  while ((*c)->Next()) names.push_back((*c)->Get(2).s);
  EXPECT_EQ((std::vector<std::string>{"FR 11", "FR 27.5", "FR Default", "Height", "Plate - Summer", "PM Dexcell",
                                      "Standard Platemeter", "Standard Probe"}),
            names);

  // test2: first record's date is 2009-04-29.
  auto t2 = Table::Open(Sample("test2.FF2"));
  ASSERT_TRUE(t2.ok());
  auto c2 = (*t2)->OpenCursor();
  ASSERT_TRUE(c2.ok() && (*c2)->Next());
  const Value date = (*c2)->Get((*t2)->dictionary().FindField("Date"));
  EXPECT_EQ("2009-04-29 00:00:00", ValueToText(date));
  EXPECT_DOUBLE_EQ(733526.0, date.d);

  // test3: record of ProblemID 82 has fields 32..36 and 41 NULL and the memo "Wheat, barley,oats".
  auto t3 = Table::Open(Sample("test3.FF2"));
  ASSERT_TRUE(t3.ok());
  EXPECT_EQ(143u, (*t3)->auto_inc_value());
  // The last member of the options is a filter expression; exactly one record must match it.
  auto c3 = (*t3)->OpenCursor({"", false, {}, "ProblemID = 82"});
  ASSERT_TRUE(c3.ok());
  ASSERT_TRUE((*c3)->Next());
  EXPECT_EQ(0x14341u, (*c3)->ref());
  EXPECT_EQ("Barley Yellow Dwarf Virus", (*c3)->Get(6).s);
  // Fields 30 through 53 are checked: only 32 to 36 and 41 are NULL.
  for (int f = 30; f < 54; ++f) EXPECT_EQ((f >= 32 && f <= 36) || f == 41, (*c3)->IsNull(f)) << f;
  const Value memo = (*c3)->Get((*t3)->dictionary().FindField("Comment"));
  ASSERT_EQ(ValueKind::kBlob, memo.kind);
  EXPECT_EQ(0x601C, memo.i);
  auto text = (*t3)->ReadBlob(static_cast<uint64_t>(memo.i));
  ASSERT_TRUE(text.ok());
  EXPECT_EQ("Wheat, barley,oats", *text);
  EXPECT_FALSE((*c3)->Next());
  // All 15 memos of test3 read completely.
  auto all = (*t3)->CountRecords({"", false, {}, "Comment IS NOT NULL"});
  ASSERT_TRUE(all.ok());
  EXPECT_EQ(15, *all);

  // test_big: the stale header index count only warns.
  auto tb = Table::Open(Sample("test_big.FF2"));
  ASSERT_TRUE(tb.ok());
  // The header's stale index count does not stop the open: three indexes load, a warning is
  // recorded, and the third index counts all 42 records.
  EXPECT_EQ(3u, (*tb)->dictionary().indexes.size());
  EXPECT_FALSE((*tb)->warnings().empty());
  auto nb = (*tb)->CountRecords({"WalkOrder", false, {}, ""});
  ASSERT_TRUE(nb.ok());
  EXPECT_EQ(42, *nb);
}

TEST(Ff2Samples, ListTablesAndOpenByName) {
  // Table names are returned without their extension, in the order listed below.
  auto names = ListTables(FF2_TESTDATA);
  ASSERT_TRUE(names.ok());
  EXPECT_EQ((std::vector<std::string>{"post_detail", "post_list", "pre_detail", "pre_list", "test1", "test2", "test3",
                                      "test4", "test_big"}),
            *names);
  EXPECT_TRUE(Table::Open(FF2_TESTDATA, "TEST1").ok());  // extension and name matched case-insensitively
  auto missing = Table::Open(FF2_TESTDATA, "nope");
  EXPECT_EQ(qv::kNotFound, missing.status().code());
  // A folder that does not exist also yields kNotFound.
  EXPECT_EQ(qv::kNotFound, ListTables(std::string(FF2_TESTDATA) + "/nope").status().code());
}
