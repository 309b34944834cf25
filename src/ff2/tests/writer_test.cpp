// Writer round trips of every field type, index order, ranges, filters, defaults, auto-increment, aliases.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "ff2/internal.h"
#include "ff2/repair.h"
#include "ff2/table.h"
#include "ff2/writer.h"
#include "fixture.h"

using namespace qv::ff2;
using namespace ff2test;

namespace {

// Record count shared by the fixture's table writer and by every expected-value computation. Each
// test regenerates the same records with EveryTypeRecord(i) to get its expected results.
constexpr int kRecords = 160;

// Expected value after a round trip: AutoInc NULL → counter; BLOBs compared separately.
std::string Text(const Value& v) { return ValueToText(v); }

// Each test gets a fresh table of kRecords records written into a temporary directory. GetParam()
// supplies the block size, and the table is opened before the test body runs. A failed write or
// open stops the test in SetUp.
class EveryType : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    path_ = dir_.File("EVERY.FF2");
    const qv::Status st = WriteEveryTypeTable(path_, kRecords, GetParam());
    ASSERT_TRUE(st.ok()) << st.ToString();
    auto t = Table::Open(path_);
    ASSERT_TRUE(t.ok()) << t.status().ToString();
    table_ = std::move(*t);
  }
  // Reads every column of every row in the cursor's order (the index order when an index is
  // named). When record_numbers is given, it also collects each row's generated record number, so
  // tests can check how equal keys are ordered.
  std::vector<std::vector<Value>> ReadAll(const CursorOptions& o, std::vector<int>* record_numbers = nullptr) {
    std::vector<std::vector<Value>> out;
    auto c = table_->OpenCursor(o);
    EXPECT_TRUE(c.ok()) << c.status().ToString();
    if (!c.ok()) return out;
    while ((*c)->Next()) {
      std::vector<Value> row;
      for (int f = 0; f < kColumns; ++f) row.push_back((*c)->Get(f));
      if (record_numbers) record_numbers->push_back(RecordNumber(row));
      out.push_back(std::move(row));
    }
    // Next() returning false means either the end or an error. Checking status() tells the two
    // apart, so a read failure cannot pass as a short result.
    EXPECT_TRUE((*c)->status().ok());
    return out;
  }
  // Generated record number of a row (Id 1000+i, or counter k → i = 5(k-1)).
  static int RecordNumber(const std::vector<Value>& row) {
    // Worked example: Id 1007 gives record 7, and counter value 3 gives record 10.
    return row[kId].i >= 1000 ? static_cast<int>(row[kId].i - 1000) : static_cast<int>(5 * (row[kId].i - 1));
  }
  // Returns -1 on failure, so the caller's EXPECT_EQ against a non-negative expected count fails
  // too, instead of the error being hidden.
  int64_t Count(const CursorOptions& o) {
    auto n = table_->CountRecords(o);
    EXPECT_TRUE(n.ok()) << n.status().ToString();
    return n.ok() ? *n : -1;
  }
  // Builds the expected record numbers by applying pred to freshly generated records, not to the
  // file. This makes it an independent check of what the table should return.
  std::vector<int> Matching(const std::function<bool(const std::vector<Value>&)>& pred) {
    std::vector<int> out;
    for (int i = 0; i < kRecords; ++i)
      if (pred(EveryTypeRecord(i))) out.push_back(i);
    return out;
  }

  // Members are destroyed in reverse order, so table_ goes first. Its file is closed before dir_
  // is torn down.
  TempDir dir_;
  std::string path_;
  std::unique_ptr<Table> table_;
};

TEST_P(EveryType, RoundTripsEveryValueAndBlob) {
  EXPECT_EQ(GetParam(), static_cast<int>(table_->header().block_size));
  EXPECT_EQ(21301, table_->header().version);
  // The stored auto-increment value is the highest Id written, 1000 + 159 = 1159. It is not the
  // counter handed to NULL Ids.
  EXPECT_EQ(static_cast<uint32_t>(1000 + kRecords - 1), table_->auto_inc_value());
  std::vector<int> numbers;
  // This pass only checks the row count. A second cursor below compares values one by one in
  // physical order.
  const auto rows = ReadAll({}, &numbers);
  ASSERT_EQ(static_cast<size_t>(kRecords), rows.size());
  auto c = table_->OpenCursor();
  ASSERT_TRUE(c.ok());
  // NULL Ids are numbered 1, 2, 3 … in the order the records were written.
  int64_t next_counter = 1;
  for (int i = 0; i < kRecords; ++i) {
    ASSERT_TRUE((*c)->Next());
    const auto want = EveryTypeRecord(i);
    for (int f = 0; f < kColumns; ++f) {
      SCOPED_TRACE("record " + std::to_string(i) + " field " + std::to_string(f));
      const Value got = (*c)->Get(f);
      if (f == kId && want[f].is_null()) {
        EXPECT_EQ(next_counter++, got.i);
      } else if (IsBlobType(table_->dictionary().fields[f].type)) {
        ASSERT_EQ(want[f].is_null(), got.is_null());
        if (got.is_null()) continue;
        // A BLOB field's value carries a BLOB reference in .i. The content is fetched with
        // ReadBlob, and the stored length is checked on its own through BlobLength.
        auto blob = table_->ReadBlob(static_cast<uint64_t>(got.i));
        ASSERT_TRUE(blob.ok()) << blob.status().ToString();
        EXPECT_TRUE(*blob == want[f].s) << "BLOB of " << want[f].s.size() << " bytes differs";
        auto len = table_->BlobLength(static_cast<uint64_t>(got.i));
        ASSERT_TRUE(len.ok());
        EXPECT_EQ(want[f].s.size(), *len);
      } else if (f == kSingle) {
        // Single is a 32-bit float, so both sides are narrowed before comparing. This avoids
        // failing on digits the field cannot hold.
        EXPECT_EQ(static_cast<float>(want[f].d), static_cast<float>(got.d));
      } else {
        // All remaining types are compared through their text form, which covers every type with
        // one comparison.
        EXPECT_EQ(Text(want[f]), Text(got));
      }
    }
  }
  EXPECT_FALSE((*c)->Next());
}

TEST_P(EveryType, ExactConversions) {
  // The braces fill CursorOptions as {index name, use range, range, filter}. An empty index name
  // reads in physical order, and the filter selects a single record.
  auto c = table_->OpenCursor({"", false, {}, "Id = 1003"});
  ASSERT_TRUE(c.ok() && (*c)->Next());
  const Value ext = (*c)->Get(kExtended);  // 3/3 = 1 exactly
  EXPECT_EQ("1", ext.s);
  EXPECT_EQ(1.0L, ext.ld);
  const Value money = (*c)->Get(kCurrency);  // i % 3 == 0 → -0.2495
  EXPECT_EQ(-2495, money.i);
  EXPECT_EQ("-0.2495", ValueToText(money));
  EXPECT_EQ(INT64_MIN + 3, (*c)->Get(kComp).i);
  auto c2 = table_->OpenCursor({"", false, {}, "Id = 1001"});
  ASSERT_TRUE(c2.ok() && (*c2)->Next());
  // 1/3 as 80-bit extended, all 64 significand bits written out exactly.
  EXPECT_EQ("0.33333333333333333334236835143737920361672877334058284759521484375", (*c2)->Get(kExtended).s);
  EXPECT_EQ("3999-12-31", ValueToText((*c2)->Get(kDate)));
  auto c4 = table_->OpenCursor({"", false, {}, "Id = 1004"});
  ASSERT_TRUE(c4.ok() && (*c4)->Next());
  EXPECT_EQ(4294967295ll, (*c4)->Get(kWord32).i);  // full unsigned range
  EXPECT_EQ(123, (*c4)->Get(kInt8).i);
  // c2 is still on record 1, so this checks the lower end of the Int8 range on that record.
  EXPECT_EQ(-128, (*c2)->Get(kInt8).i);
}

TEST_P(EveryType, DictionaryAndDefaultsSurvive) {
  const Dictionary& d = table_->dictionary();
  ASSERT_EQ(static_cast<size_t>(kColumns), d.fields.size());
  EXPECT_TRUE(d.fields[kShort].required);
  EXPECT_EQ("Customer name", d.fields[kShort].description);
  EXPECT_EQ(31, d.fields[kShort].length);
  EXPECT_EQ(34, d.fields[kWide].length);
  EXPECT_EQ("True", d.fields[kBool].default_text);
  EXPECT_EQ("-42", d.fields[kInt32].default_text);
  // Default values are stored as display text with comma decimals and day.month.year dates, so
  // they are compared as those exact strings.
  EXPECT_EQ("12,345", d.fields[kCurrency].default_text);
  EXPECT_EQ("03.02.2001", d.fields[kDate].default_text);
  EXPECT_EQ("2,5", d.fields[kDouble].default_text);
  EXPECT_EQ("ABC", d.fields[kNullStr].default_text);
  EXPECT_EQ("29.04.2009 13:14:15", d.fields[kDateTime].default_text);
  EXPECT_FALSE(d.fields[kMemo].default_raw.has_value());
  ASSERT_EQ(9u, d.indexes.size());
  const IndexDef& desc = d.indexes[d.FindIndex("ByNumberDesc")];
  EXPECT_FALSE(desc.ascending);
  EXPECT_TRUE(d.indexes[d.FindIndex("ByNameCI")].case_insensitive);
  EXPECT_FALSE(d.indexes[d.FindIndex("ById")].allow_duplicates);
  EXPECT_EQ(4 + 2 + 8 + 1, d.indexes[d.FindIndex("ByDayMoney")].key_length);
}

TEST_P(EveryType, VerifiesWithoutFinding) {
  // Each finding is reported as its own failure, so every problem in a damaged table shows up, not
  // only the first.
  auto r = VerifyTable(path_);
  ASSERT_TRUE(r.ok());
  for (const Finding& f : r->errors) ADD_FAILURE() << f.code << " " << f.block << " " << f.text;
  EXPECT_EQ("Repair complete. No errors were found.", r->Summary());
}

TEST_P(EveryType, IndexOrders) {
  // Descending Int32: NULLs first, then values from high to low, duplicates by position.
  std::vector<int> nums;
  // nums receives the record number of each row, which is used below to check the order of equal
  // keys.
  const auto desc = ReadAll({"ByNumberDesc", false, {}, ""}, &nums);
  ASSERT_EQ(static_cast<size_t>(kRecords), desc.size());
  bool seen_value = false;
  for (size_t k = 1; k < desc.size(); ++k) {
    const Value& a = desc[k - 1][kInt32];
    const Value& b = desc[k][kInt32];
    // seen_value makes sure the index holds at least one non-NULL value, so the ordering checks
    // are not passing vacuously.
    if (!b.is_null()) seen_value = true;
    if (b.is_null()) {
      EXPECT_TRUE(a.is_null()) << "NULL after a value";
    }
    if (!a.is_null() && !b.is_null()) {
      EXPECT_GE(a.i, b.i);
      if (a.i == b.i) {
        // Equal values stay in record order even though the index is descending.
        EXPECT_LT(nums[k - 1], nums[k]);
      }
    }
  }
  EXPECT_TRUE(seen_value);
  // Case-insensitive ShortString: ASCII folded, other bytes by value ("Ñ" and "Ö" after "Z").
  const auto names = ReadAll({"ByNameCI", false, {}, ""});
  // Converts to single-byte ANSI and folds only ASCII letters. This mirrors the index's
  // case-insensitive key, so non-ASCII bytes compare by their raw value.
  auto upper = [](std::string s) {
    std::string a;
    EXPECT_TRUE(qv::ff2::detail::Utf8ToAnsi(s, &a));
    return qv::ff2::detail::AsciiUpper(a);
  };
  for (size_t k = 1; k < names.size(); ++k) EXPECT_LE(upper(names[k - 1][kShort].s), upper(names[k][kShort].s));
  // rfind(prefix, 0) == 0 is a prefix test: the last row's name must start with this word.
  EXPECT_EQ(0u, names.back()[kShort].s.rfind("ärger", 0));  // byte 0xE4 sorts after ASCII, Œ (0x8C) and Ö
  // Unique AutoInc index: ascending ids.
  const auto ids = ReadAll({"ById", false, {}, ""});
  for (size_t k = 1; k < ids.size(); ++k) EXPECT_LT(ids[k - 1][kId].i, ids[k][kId].i);
  // Composite (StDate, Currency, Int16): lexicographic.
  const auto dm = ReadAll({"ByDayMoney", false, {}, ""});
  for (size_t k = 1; k < dm.size(); ++k) {
    const auto& a = dm[k - 1];
    const auto& b = dm[k];
    // Dates become day numbers so the first key part compares as integers; ties then fall through
    // to currency and Int16.
    const int64_t da = DayNumber(a[kDate].date), db = DayNumber(b[kDate].date);
    EXPECT_TRUE(da < db || (da == db && (a[kCurrency].i < b[kCurrency].i ||
                                         (a[kCurrency].i == b[kCurrency].i && a[kInt16].i <= b[kInt16].i))));
  }
  // German collation approximation for the Ansi index: umlauts next to their base letters.
  const auto ansi = ReadAll({"ByAnsi", false, {}, ""});
  std::vector<std::string> order;
  for (const auto& r : ansi)
    if (order.empty() || order.back() != r[kShortAnsi].s) order.push_back(r[kShortAnsi].s);
  const auto pos = [&order](const std::string& s) { return std::find(order.begin(), order.end(), s) - order.begin(); };
  EXPECT_LT(pos("abel"), pos("ärger"));
  EXPECT_LT(pos("ärger"), pos("Ende"));
  EXPECT_LT(pos("Maßstab"), pos("meier"));
  EXPECT_LT(pos("Özdemir"), pos("Schulz"));
  EXPECT_LT(pos("Schulz"), pos("Zander"));
}

TEST_P(EveryType, IndexOrderWithoutRecordCache) {
  // The filter limits the run to a subset, so both passes must pick the same rows through the same
  // index.
  const auto cached = ReadAll({"ByNameCI", false, {}, "Number IS NOT NULL"});
  // The tuning globals are saved and restored by hand. ReadAll uses only EXPECT checks, so the
  // restore lines are always reached.
  const size_t budget = qv::ff2::detail::g_index_record_budget, chunk = qv::ff2::detail::g_index_chunk_bytes;
  qv::ff2::detail::g_index_record_budget = 0;  // read again from the file, in chunks of a few records
  // Budget zero turns off the record cache. Chunks of seven records force many small file reads
  // per index scan.
  qv::ff2::detail::g_index_chunk_bytes = 7 * static_cast<size_t>(table_->dictionary().RecordLength());
  const auto chunked = ReadAll({"ByNameCI", false, {}, "Number IS NOT NULL"});
  qv::ff2::detail::g_index_record_budget = budget;
  qv::ff2::detail::g_index_chunk_bytes = chunk;
  ASSERT_EQ(cached.size(), chunked.size());
  for (size_t k = 0; k < cached.size(); ++k)
    for (int f = 0; f < kColumns; ++f) EXPECT_EQ(Text(cached[k][f]), Text(chunked[k][f])) << k << " " << f;
}

TEST_P(EveryType, Ranges) {
  // ByNumberDesc is descending: index order is NULLs, then high to low values.
  struct Case {
    const char* name;
    Range range;
    std::function<bool(const Value&)> want;
  };
  // A Range is {start key fields, end key fields, exclusive start, exclusive end}, and each key
  // field is {is NULL, text}. Because ByNumberDesc runs from high to low, a start of "10" with an
  // end of "-10" covers 10 down to -10, and an open start also takes in the leading NULLs.
  const std::vector<Case> cases = {
      {"inclusive",
       {{{false, "10"}}, {{false, "-10"}}, false, false},
       [](const Value& v) { return !v.is_null() && v.i >= -10 && v.i <= 10; }},
      {"exclusive",
       {{{false, "10"}}, {{false, "-10"}}, true, true},
       [](const Value& v) { return !v.is_null() && v.i > -10 && v.i < 10; }},
      {"open start", {{}, {{false, "0"}}, false, false}, [](const Value& v) { return v.is_null() || v.i >= 0; }},
      {"open end", {{{false, "0"}}, {}, true, false}, [](const Value& v) { return !v.is_null() && v.i < 0; }},
      {"nulls only", {{{true, ""}}, {{true, ""}}, false, false}, [](const Value& v) { return v.is_null(); }},
      {"null to value",
       {{{true, ""}}, {{false, "5"}}, false, false},
       [](const Value& v) { return v.is_null() || v.i >= 5; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto want = Matching([&](const std::vector<Value>& r) { return c.want(r[kInt32]); });
    // The second option turns the range on; Count must match the number of generated records that
    // satisfy the case's predicate.
    EXPECT_EQ(static_cast<int64_t>(want.size()), Count({"ByNumberDesc", true, c.range, ""}));
  }
  // Composite partial key on ascending index: all records of one date, then date + currency bounds.
  const auto one_day = [](const std::vector<Value>& r) { return r[kDate].date.year == 1600; };
  EXPECT_EQ(static_cast<int64_t>(Matching(one_day).size()),
            Count({"ByDayMoney", true, {{{false, "01.01.1600"}}, {{false, "1600-01-01"}}, false, false}, ""}));
  const auto day_money = [](const std::vector<Value>& r) { return r[kDate].date.year == 1600 && r[kCurrency].i >= 0; };
  EXPECT_EQ(
      static_cast<int64_t>(Matching(day_money).size()),
      Count({"ByDayMoney", true, {{{false, "01.01.1600"}, {false, "0"}}, {{false, "01.01.1600"}}, false, false}, ""}));
  // NULL bounds on an ascending index: NULLs sort first.
  const auto null_code = [](const std::vector<Value>& r) { return r[kNullStr].is_null(); };
  EXPECT_EQ(static_cast<int64_t>(Matching(null_code).size()),
            Count({"ByCode", true, {{{true, ""}}, {{true, ""}}, false, false}, ""}));
  // Case-insensitive string range: ASCII folded, "Müller" (0xFC) sorts after "MZ" but before "Mÿ".
  const auto m_names = [](const std::vector<Value>& r) {
    const std::string& s = r[kShort].s;
    return !s.empty() && (s[0] == 'M' || s[0] == 'm');
  };
  EXPECT_EQ(static_cast<int64_t>(Matching(m_names).size()),
            Count({"ByNameCI", true, {{{false, "m"}}, {{false, "Mÿÿÿ"}}, false, false}, ""}));
  // Range combined with a filter.
  EXPECT_EQ(static_cast<int64_t>(
                Matching([&](const auto& r) { return m_names(r) && r[kBool].b && !r[kBool].is_null(); }).size()),
            Count({"ByNameCI", true, {{{false, "m"}}, {{false, "Mÿÿÿ"}}, false, false}, "Flag = TRUE"}));
  // Bad range text and a range without key fields.
  auto bad = table_->OpenCursor({"ByNumberDesc", true, {{{false, "zwölf"}}, {}, false, false}, ""});
  EXPECT_EQ(kBadValue, bad.status().code());
  // Turning the range on without naming an index is refused.
  EXPECT_FALSE(table_->OpenCursor({"", true, {}, ""}).ok());
  EXPECT_EQ(qv::kNotFound, table_->OpenCursor({"NoSuchIndex", false, {}, ""}).status().code());
}

TEST_P(EveryType, Filters) {
  struct Case {
    const char* expr;
    std::function<bool(const std::vector<Value>&)> want;
  };
  // Currency values are stored scaled by 10000, as ExactConversions shows with -0.2495 stored as
  // -2495. So "Money >= 100" compares against i >= 1000000. The cases also cover '*' prefix
  // matches, bracketed and double-quoted field names, and a doubled quote inside a literal.
  const std::vector<Case> cases = {
      {"Number > 0", [](const auto& r) { return !r[kInt32].is_null() && r[kInt32].i > 0; }},
      {"Number <= -5 OR Number IS NULL", [](const auto& r) { return r[kInt32].is_null() || r[kInt32].i <= -5; }},
      {"NOT (Flag = TRUE) AND Flag IS NOT NULL", [](const auto& r) { return !r[kBool].is_null() && !r[kBool].b; }},
      {"Name = 'Meier*'", [](const auto& r) { return r[kShort].s.rfind("Meier", 0) == 0; }},
      {"Name <> 'M*'", [](const auto& r) { return r[kShort].s.rfind("M", 0) != 0; }},
      {"[Name] = 'Müller 0'", [](const auto& r) { return r[kShort].s == "Müller 0"; }},
      {"Money >= 100 AND Money < 1000",
       [](const auto& r) { return r[kCurrency].i >= 1000000 && r[kCurrency].i < 10000000; }},
      {"Day = '01.01.1600'", [](const auto& r) { return r[kDate].date.year == 1600; }},
      {"Day > '2010-01-01' AND Day < '31.12.3999'",
       [](const auto& r) {
         return DayNumber(r[kDate].date) > DayNumber({2010, 1, 1}) &&
                DayNumber(r[kDate].date) < DayNumber({3999, 12, 31});
       }},
      {"Memo IS NULL", [](const auto& r) { return r[kMemo].is_null(); }},
      {"Code = ''", [](const auto& r) { return !r[kNullStr].is_null() && r[kNullStr].s.empty(); }},
      {"(Amount = -0.65 OR Amount = 2.5) AND NOT Small > 100",
       [](const auto& r) { return (r[kDouble].d == -0.65 || r[kDouble].d == 2.5) && !(r[kByte].i > 100); }},
      {"AnsiName = 'O''Brien' OR \"WideName\" = 'Grüße Ω'", [](const auto& r) { return r[kWide].s == "Grüße Ω"; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expr);
    // The count from the filter alone must equal the count of generated records that satisfy the
    // case's predicate.
    EXPECT_EQ(static_cast<int64_t>(Matching(c.want).size()), Count({"", false, {}, c.expr}));
  }
  // Each malformed expression must fail at cursor open with kBadFilter. The list covers an unknown
  // field, a missing operand, an unbalanced parenthesis, an open string, an unparsable date, a
  // text compare on a memo, and bad operators.
  for (const char* bad : {"Nope = 1", "Number = ", "(Number = 1", "Name = 'open", "Day = 'gestern'", "Memo = 'x'",
                          "Number ! 3", "Number IS 3"}) {
    auto c = table_->OpenCursor({"", false, {}, bad});
    EXPECT_EQ(kBadFilter, c.status().code()) << bad;
  }
}

// Every TEST_P above runs once with 4096-byte blocks and once with 16384-byte blocks.
INSTANTIATE_TEST_SUITE_P(BlockSizes, EveryType, ::testing::Values(4096, 16384));

// Builds a two-field dictionary: an optional Int32 Id and a required ten-unit ShortString Name. It
// has one index on field 0 with default settings. The duplicate-Id test below expects that index
// to reject duplicate keys.
Dictionary Simple() {
  Dictionary d;
  FieldDef id;
  id.name = "Id";
  id.type = FieldType::kInt32;
  FieldDef name;
  name.name = "Name";
  name.type = FieldType::kShortString;
  name.units = 10;
  name.required = true;
  d.fields = {id, name};
  IndexDef ix;
  ix.name = "Unique";
  ix.fields = {{0, ""}};
  d.indexes = {ix};
  return d;
}

TEST(Ff2Writer, RefusesWhatFlashFilerRefuses) {
  TempDir dir;
  const std::string path = dir.File("W.FF2");
  auto w = TableWriter::Create(path, Simple());
  ASSERT_TRUE(w.ok());
  // A required field given NULL, eleven characters in a ten-unit field, characters with no
  // single-byte form, and text in an Int32 field are each rejected per record. Too few values is
  // rejected as an invalid argument.
  EXPECT_EQ(kRequiredNull, (*w)->AddRecord({Value::Int(1), Value::Null()}).code());
  EXPECT_EQ(kBadValue, (*w)->AddRecord({Value::Int(1), Value::String("elf Zeichen")}).code());
  EXPECT_EQ(kBadValue, (*w)->AddRecord({Value::Int(1), Value::String("日本")}).code());
  EXPECT_EQ(kBadValue, (*w)->AddRecord({Value::String("1"), Value::String("x")}).code());
  EXPECT_EQ(qv::kInvalidArgument, (*w)->AddRecord({Value::Int(1)}).code());
  // Both duplicate Ids are accepted by AddRecord. The unique index is enforced only when Finish
  // builds the indexes.
  ASSERT_TRUE((*w)->AddRecord({Value::Int(1), Value::String("a")}).ok());
  ASSERT_TRUE((*w)->AddRecord({Value::Int(1), Value::String("b")}).ok());
  EXPECT_EQ(kKeyViolation, (*w)->Finish().code());
  EXPECT_FALSE(fs::exists(fs::u8path(path)));  // no half-written table left behind

  Dictionary bad = Simple();
  // Field names that differ only in letter case count as duplicates.
  bad.fields[1].name = "ID";
  EXPECT_EQ(kBadDictionary, TableWriter::Create(path, bad).status().code());
  Dictionary big = Simple();
  // Twenty-one 255-unit string fields make the record longer than a 4096-byte block, but it fits
  // in a 16384-byte block.
  big.fields[1].units = 255;
  for (int i = 0; i < 20; ++i) {
    FieldDef f = big.fields[1];
    f.required = false;
    f.name = "S" + std::to_string(i);
    big.fields.push_back(f);
  }
  EXPECT_EQ(kBadDictionary, TableWriter::Create(path, big).status().code());  // record > block
  WriterOptions o;
  o.block_size = 16384;
  EXPECT_TRUE(TableWriter::Create(path, big, o).ok());
  // 5000 is not a power of two, so it is not an accepted block size.
  o.block_size = 5000;
  EXPECT_EQ(qv::kInvalidArgument, TableWriter::Create(path, Simple(), o).status().code());
}

TEST(Ff2Writer, EmptyTableAndAutoIncCounter) {
  TempDir dir;
  const std::string path = dir.File("E.FF2");
  WriterOptions o;
  // The starting counter is given here; the empty table must store it unchanged.
  o.auto_inc_value = 77;
  auto w = TableWriter::Create(path, EveryTypeDictionary(), o);
  ASSERT_TRUE(w.ok());
  ASSERT_TRUE((*w)->Finish().ok());
  auto t = Table::Open(path);
  ASSERT_TRUE(t.ok());
  EXPECT_EQ(0, (*t)->header().record_count);
  EXPECT_EQ(77u, (*t)->auto_inc_value());
  EXPECT_EQ(0, *(*t)->CountRecords({"ByNameCI", false, {}, ""}));
  auto r = VerifyTable(path);
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r->errors.empty()) << (r->errors.empty() ? "" : r->errors[0].text);

  // Counter continues from the given value; explicit values do not move it but raise the stored maximum.
  auto w2 = TableWriter::Create(path, EveryTypeDictionary(), o);
  ASSERT_TRUE(w2.ok());
  auto rec = EveryTypeRecord(0);  // Id NULL
  ASSERT_TRUE((*w2)->AddRecord(rec).ok());
  rec = EveryTypeRecord(1);  // Id 1001
  ASSERT_TRUE((*w2)->AddRecord(rec).ok());
  ASSERT_TRUE((*w2)->Finish().ok());
  auto t2 = Table::Open(path);
  ASSERT_TRUE(t2.ok());
  auto c = (*t2)->OpenCursor();
  ASSERT_TRUE(c.ok() && (*c)->Next());
  // The counter starts at 77, so the first NULL Id gets 78.
  EXPECT_EQ(78, (*c)->Get(kId).i);
  // The explicit Id 1001 is above the counter, so it becomes the stored value.
  EXPECT_EQ(1001u, (*t2)->auto_inc_value());
}

TEST(Ff2Aliases, ReadsAliasTable) {
  TempDir dir;
  EXPECT_TRUE(ReadFF2Aliases(dir.path().u8string()).empty());  // no table: no aliases
  Dictionary d;
  FieldDef alias, path, check;
  // The comma operator chains all four field assignments of each FieldDef on one line.
  alias.name = "Alias", alias.type = FieldType::kShortString, alias.units = 31, alias.required = true;
  path.name = "Path", path.type = FieldType::kShortString, path.units = 219, path.required = true;
  check.name = "CheckDisk", check.type = FieldType::kBoolean, check.required = true;
  d.fields = {alias, path, check};
  auto w = TableWriter::Create(dir.File("ffsalias.ff2"), d);
  ASSERT_TRUE(w.ok());
  ASSERT_TRUE((*w)->AddRecord({Value::String("QrvDB"), Value::String("C:\\Quarvel\\Daten"), Value::Bool(false)}).ok());
  ASSERT_TRUE((*w)->AddRecord({Value::String("Übung"), Value::String("\\\\server\\share\\ü"), Value::Bool(true)}).ok());
  ASSERT_TRUE((*w)->Finish().ok());
  qv::Status err;
  const auto aliases = ReadFF2Aliases(dir.path().u8string(), &err);
  EXPECT_TRUE(err.ok());
  ASSERT_EQ(2u, aliases.size());
  EXPECT_EQ("QrvDB", aliases[0].first);
  EXPECT_EQ("C:\\Quarvel\\Daten", aliases[0].second);
  EXPECT_EQ("Übung", aliases[1].first);
  EXPECT_EQ("\\\\server\\share\\ü", aliases[1].second);
  // A damaged alias table: what was read so far, and the reason.
  WriteFileBytes(dir.File("ffsalias.ff2"), "garbage");
  EXPECT_TRUE(ReadFF2Aliases(dir.path().u8string(), &err).empty());
  EXPECT_EQ(kNotFf2, err.code());
}

}  // namespace
