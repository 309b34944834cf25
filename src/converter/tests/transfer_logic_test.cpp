// The transfer manager and the data mover over in-memory engines: transfer types, string handling, blocks,
// key violations, cancel, repair-and-retry, field mapping, auto-increment and the copy verification.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "converter/data_mover.h"
#include "converter/tests/memory_engine_test_util.h"
#include "converter/transfer_manager.h"

namespace qv::converter {
namespace {

using testing::MemConverter;
using testing::MemEngine;
using testing::MemTable;

// kind is an event kind from LogEvent, or -1 for a question asked through AskYesNo.
struct Event {
  int kind;
  std::string text;
};

// A display hook that records every event, record report and table report, and can raise the abort
// flag after a chosen number of record reports in a chosen table. Every question is logged and
// answered with no.
class RecordingHook : public TNxiDisplayHook {
 public:
  std::vector<Event> events;
  std::vector<std::pair<long long, long long>> records;
  std::vector<std::string> tables;
  // Cancel once this many record reports of this table number were seen.
  long long cancelTable = 0, cancelAfterRecords = 0;
  // currentTable is the index of the latest table report, and recordsInTable counts record reports
  // since then.
  long long currentTable = 0, recordsInTable = 0;
  bool aborted = false;

  bool IsAborted() override { return aborted; }
  void ResetAbort() override { aborted = false; }
  void RecordProgress(long long c, long long t) override {
    records.emplace_back(c, t);
    // The counter is pre-incremented, so with cancelAfterRecords left at 0 the condition never
    // holds and no cancel happens.
    if (currentTable == cancelTable && ++recordsInTable == cancelAfterRecords) aborted = true;
  }
  void BeginRun() override {}
  void EndRun() override {}
  void ShowStatus(const std::string&) override {}
  bool AskYesNo(const std::string& text) override {
    events.push_back({-1, text});
    return false;
  }
  void ShowEventLog() override {}
  void LogEvent(std::uint8_t kind, const std::string& text) override { events.push_back({kind, text}); }
  void TableProgress(const std::string& s, const std::string&, long long total, long long index) override {
    currentTable = index;
    recordsInTable = 0;
    // Stored as "name index/total", so a final report with index -1 reads, for example, "B -1/2".
    tables.push_back(s + " " + std::to_string(index) + "/" + std::to_string(total));
  }
  // Counts exact text matches, of any kind.
  int Count(const std::string& text) const {
    return static_cast<int>(
        std::count_if(events.begin(), events.end(), [&](const Event& e) { return e.text == text; }));
  }
  // Matches the kind and a prefix of the text, so an empty prefix matches any event of that kind.
  bool Has(int kind, const std::string& prefix) const {
    for (const auto& e : events)
      if (e.kind == kind && e.text.compare(0, prefix.size(), prefix) == 0) return true;
    return false;
  }
};

// Keys run from firstKey and are unique. NAME is "Kunde " plus the key. NOTIZ is NULL in even rows
// and "" in odd rows, so the string handling modes have both cases to act on.
MemTable Customers(int n, int firstKey = 1) {
  MemTable t;
  t.fields = {{"KDNR", TFieldType::ftInteger, 0, false},
              {"NAME", TFieldType::ftString, 30, false},
              {"NOTIZ", TFieldType::ftString, 30, false}};
  t.uniqueField = 0;
  for (int i = 0; i < n; ++i)
    t.rows.push_back({TNxiValue::Int(firstKey + i), TNxiValue::Text("Kunde " + std::to_string(firstKey + i)),
                      i % 2 ? TNxiValue::Text("") : TNxiValue::Null()});
  return t;
}

// Source and target read the same parser, and SetIsTarget makes the target use the "nt" and "nf"
// option names. "-auto" is always appended, so every run is automatic.
struct Transfer {
  TNxiCommandLineParser options{2};
  MemEngine source{options}, target{options};
  MemConverter converter;
  TNxiBasicDataMover mover;
  std::unique_ptr<TNxiTransferManager> manager;
  RecordingHook hook;
  bool result = false;

  explicit Transfer(std::vector<std::string> args) {
    RegisterConverterOptions(options);
    args.push_back("-auto");
    EXPECT_TRUE(options.Parse(args));
    target.SetIsTarget(true);
    manager = std::make_unique<TNxiTransferManager>(options, &source, &target, &converter, &mover);
    manager->SetHooks(&hook);
  }
  // Initialize and CheckEnvironment must succeed before TransferTables. Setting the KONV_DEBUG
  // environment variable prints the recorded events of a failed run.
  bool Go() {
    EXPECT_TRUE(source.Initialize());
    EXPECT_TRUE(target.Initialize());
    EXPECT_TRUE(manager->CheckEnvironment());
    result = manager->TransferTables();
    if (!result && getenv("KONV_DEBUG"))
      for (auto& e : hook.events) printf("%d %s\n", e.kind, e.text.c_str());
    return result;
  }
  // at() throws if the target table was never created.
  MemTable& T(const std::string& n) { return target.tables.at(n); }
};

// Source has keys 1..3. An existing target has keys 100 and 101, so merging never clashes and
// gives 2 + 3 = 5 rows. Replace empties an existing table and leaves 3 rows. Duplicate converts
// even when the target exists. Layout converts but copies no rows. An unknown type behaves like
// merge here: 5 rows, no conversion.
TEST(TransferTypes, CreateEmptyKeepOrLayout) {
  struct Case {
    const char* type;
    bool targetExists;
    size_t rows;
    int conversions;
  } cases[] = {
      {"nttMerge", true, 2 + 3, 0}, {"nttMerge", false, 3, 1}, {"nttReplace", true, 3, 0}, {"nttReplace", false, 3, 1},
      {"nttDuplicate", true, 3, 1}, {"nttLayout", true, 0, 1}, {"nttLayout", false, 0, 1}, {"unbekannt", true, 5, 0},
  };
  for (const auto& c : cases) {
    Transfer r({std::string("-ot=") + c.type});
    r.source.tables["KUNDEN"] = Customers(3);
    if (c.targetExists) r.target.tables["KUNDEN"] = Customers(2, 100);
    EXPECT_TRUE(r.Go()) << c.type;
    EXPECT_EQ(r.T("KUNDEN").rows.size(), c.rows) << c.type << c.targetExists;
    EXPECT_EQ(r.converter.conversions, c.conversions) << c.type << c.targetExists;
    // The bool becomes 1 or 0, so the empty-table message must appear once for replace on an
    // existing table and never otherwise.
    EXPECT_EQ(r.hook.Count("Leere vorhandene Tabelle"), std::string(c.type) == "nttReplace" && c.targetExists);
    EXPECT_TRUE(r.hook.Has(ekStatistics,
                           "1 Tabellen bearbeitet\r\n1 Übertragungen erfolgreich\r\n0 Übertragungen "
                           "fehlgeschlagen"))
        << c.type;
  }
}

TEST(DataMover, KeyViolationsAreSkippedAndCounted) {
  Transfer r({});
  r.source.tables["KUNDEN"] = Customers(5);
  // Source keys 1..5 meet target keys 2 and 3, so two posts are rejected, three succeed, and the
  // table ends with 2 + 3 = 5 rows.
  r.target.tables["KUNDEN"] = Customers(2, 2);  // keys 2 and 3 exist
  ASSERT_TRUE(r.Go());
  EXPECT_EQ(r.T("KUNDEN").rows.size(), 5u);
  EXPECT_EQ(r.hook.Count("Datensatz existiert bereits! - Speichern wird abgebrochen und mit nächstem Datensatz "
                         "weitergemacht"),
            2);
  EXPECT_TRUE(r.hook.Has(ekError, "Fehler beim Speicher eines Datensatzes:\r\nSchlüsselverletzung"));
  EXPECT_EQ(r.mover.DuplicatesSkipped, 2);
  EXPECT_EQ(r.mover.RecordsPosted, 3);
  EXPECT_TRUE(r.hook.Has(ekStatistics,
                         "Prüfung \"KUNDEN\" ---> \"KUNDEN\"\r\n5 Quelldatensätze, 5 gelesen\r\n"
                         "3 geschrieben, 2 Duplikate übersprungen"));
}

TEST(DataMover, StringHandling) {
  for (const char* mode : {"nshSource", "nshNull", "nshEmpty"}) {
    Transfer r({std::string("-os=") + mode});
    r.source.tables["T"] = Customers(2);  // row 0: NOTIZ null, row 1: NOTIZ ""
    ASSERT_TRUE(r.Go());
    const auto& rows = r.T("T").rows;
    std::string m = mode;
    // nshSource keeps both NULL and "". nshNull turns "" into NULL. nshEmpty turns NULL into "".
    EXPECT_EQ(rows[0][2].IsNull(), m != "nshEmpty") << m;
    EXPECT_EQ(rows[1][2].IsNull(), m == "nshNull") << m;
    EXPECT_EQ(rows[0][1].s, "Kunde 1");
  }
}

// In every case here, the reports are the record count after each committed block, then one final
// report one past the number of records: with blocks of 100 and 250 records, that gives 100, 200
// and 251. Percent units take a share of the record count, so 50% of 10 records is blocks of 5.
TEST(DataMover, BlockSizesAndProgress) {
  struct Case {
    const char* ob;
    int records;
    std::vector<long long> reports;
  } cases[] = {
      {"-ob=100;Record(s)", 250, {100, 200, 251}},
      {"-ob=50;%", 10, {5, 10, 11}},
      {"-ob=10;%", 5, {1, 2, 3, 4, 5, 6}},   // 0 rounded up to one record
      {"-ob=0;Record(s)", 3, {1, 2, 3, 4}},  // one record, no transaction
      {"-ob=abc", 2, {1, 2, 3}},             // not a number: 1
  };
  for (const auto& c : cases) {
    Transfer r({c.ob});
    r.source.tables["T"] = Customers(c.records);
    ASSERT_TRUE(r.Go()) << c.ob;
    std::vector<long long> got;
    for (auto& p : r.hook.records) got.push_back(p.first);
    EXPECT_EQ(got, c.reports) << c.ob;
    EXPECT_EQ(r.T("T").rows.size(), static_cast<size_t>(c.records));
  }
}

TEST(TransferManager, CancelDuringSecondOfThreeTables) {
  Transfer r({"-ob=10"});
  r.source.tables["A"] = Customers(30);
  r.source.tables["B"] = Customers(30);
  r.source.tables["C"] = Customers(30);
  // Blocks hold 10 records, and the hook aborts on the second record report of table B, so B keeps
  // its first two blocks (20 rows) and C is never created.
  r.hook.cancelTable = 2;
  r.hook.cancelAfterRecords = 2;  // after the second committed block of B
  EXPECT_FALSE(r.Go());
  EXPECT_EQ(r.T("A").rows.size(), 30u);
  EXPECT_EQ(r.T("B").rows.size(), 20u);  // committed blocks stay
  EXPECT_EQ(r.target.tables.count("C"), 0u);
  EXPECT_EQ(r.hook.Count("Transfer abgebrochen aufgrund Benutzeranforderung"), 1);
  EXPECT_TRUE(r.hook.Has(ekStatistics,
                         "2 Tabellen bearbeitet\r\n2 Übertragungen erfolgreich\r\n0 Übertragungen "
                         "fehlgeschlagen"));
  // The last table report carries index -1.
  EXPECT_EQ(r.hook.tables.back(), "B -1/2");
  EXPECT_TRUE(r.hook.Has(ekStatistics, "Prüfung \"B\" ---> \"B\" (abgebrochen"));
}

TEST(TransferManager, RepairAndRetryOnceForCreatedTable) {
  Transfer r({});
  r.source.tables["T"] = Customers(10);
  // The fourth post fails. The table was created by this run, so it is deleted, the source is
  // repaired, and the table is created and copied again. Repair is called on the source engine.
  r.target.failPostAt = 4;
  // Clearing failPostAt works because each dataset copies the value when opened, and the retry
  // opens a new one.
  r.source.onRepair = [&] { r.target.failPostAt = 0; };  // the repair removes the cause
  ASSERT_TRUE(r.Go());
  for (const char* e : {"Lösche abgebrochene Tabelle", "Repariere vorhandene Tabelle"})
    EXPECT_EQ(r.hook.Count(e), 1) << e;
  EXPECT_EQ(r.hook.Count("Erzeuge neue Tabelle"), 2);
  EXPECT_EQ(r.hook.Count("Kopiere Tabelleninhalt"), 2);
  EXPECT_TRUE(r.hook.Has(ekError, "Data transfer failed due to error\r\ndisk broke"));
  EXPECT_EQ(r.T("T").rows.size(), 10u);
  EXPECT_TRUE(r.hook.Has(ekStatistics, "1 Tabellen bearbeitet\r\n1 Übertragungen erfolgreich"));

  Transfer again({});
  again.source.tables["T"] = Customers(10);
  // Here the retry fails at its fourth post too, and repair is tried only once.
  again.target.failPostAt = 4;  // the fault stays: the second copy's result counts
  EXPECT_FALSE(again.Go());
  EXPECT_EQ(again.source.repairs, 1);
  EXPECT_TRUE(again.hook.Has(ekStatistics, "1 Tabellen bearbeitet\r\n0 Übertragungen erfolgreich\r\n1 Übertragungen"));

  Transfer existing({});
  existing.source.tables["T"] = Customers(10);
  // The target already exists, so it is not deleted and retried. The three rows posted before the
  // failure are gone after the rollback.
  existing.target.tables["T"] = Customers(0);
  existing.target.failPostAt = 4;
  EXPECT_FALSE(existing.Go());
  EXPECT_EQ(existing.hook.Count("Lösche abgebrochene Tabelle"), 0);  // not created by this run: no retry
  EXPECT_EQ(existing.T("T").rows.size(), 0u);                        // the open block was rolled back
}

TEST(TransferManager, RepairFailureGivesUpTheTable) {
  Transfer r({});
  r.source.tables["T"] = Customers(3);
  r.target.failPostAt = 1;
  // The failed repair ends the table: the converter ran only for the first creation.
  r.source.repairResult = false;
  EXPECT_FALSE(r.Go());
  EXPECT_EQ(r.hook.Count("Repariere vorhandene Tabelle"), 1);
  EXPECT_EQ(r.converter.conversions, 1);
}

TEST(TransferManager, EmptyListAndUnreachableSource) {
  Transfer r({});
  EXPECT_TRUE(r.Go());
  EXPECT_TRUE(r.hook.Has(ekWarning, "Die Liste der Tabellen war leer"));
  // No statistics event at all is logged when there was nothing to transfer.
  EXPECT_FALSE(r.hook.Has(ekStatistics, ""));

  Transfer down({});
  down.source.connectionOk = false;
  // An unreachable source fails the environment check before any transfer.
  EXPECT_FALSE(down.manager->CheckEnvironment());
}

TEST(DataMover, FieldMappingAndInvalidNames) {
  // "NAME=NOTIZ" maps source NAME onto target NOTIZ, and plain "KDNR" maps to the same name.
  // "FEHLT" is not a source field and "NICHTDA" is not a target field, so each is reported and
  // skipped. Target NAME therefore stays NULL.
  Transfer r({"-ft=T", "-ff=KDNR", "-ff=NAME=NOTIZ", "-ff=FEHLT", "-ff=KDNR=NICHTDA"});
  r.source.tables["T"] = Customers(2);
  r.target.tables["T"] = Customers(0);
  ASSERT_TRUE(r.Go());
  const auto& rows = r.T("T").rows;
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0][2].s, "Kunde 1");  // NAME went into NOTIZ
  EXPECT_TRUE(rows[0][1].IsNull());
  EXPECT_TRUE(r.hook.Has(ekWarning, "Invalid fieldname for source table: \"FEHLT\""));
  EXPECT_TRUE(r.hook.Has(ekWarning, "Invalid fieldname for destination table: \"NICHTDA\""));
}

TEST(DataMover, AutoIncrementCarriedOverAndNeverLowered) {
  Transfer r({});
  MemTable t;
  t.fields = {{"ID", TFieldType::ftAutoInc, 0, false}};
  // The source's highest value, 500, comes second and is followed by a lower one (17), so the
  // expected 500 is the highest value seen, not the last.
  for (int v : {3, 500, 17}) t.rows.push_back({TNxiValue::Int(v)});
  t.rows.push_back({TNxiValue::Null()});  // handed out by the target; the verification reads it back
  r.source.tables["T"] = t;
  ASSERT_TRUE(r.Go()) << r.hook.events.back().text;
  EXPECT_EQ(r.target.autoIncSet, 500);
}

TEST(DataMover, ConversionErrorEndsTheTable) {
  Transfer r({"-ot=nttMerge"});
  MemTable s;
  s.fields = {{"A", TFieldType::ftInteger, 0, false}};
  // The second value, 70000, exceeds the smallint range of the existing target field, so SetField
  // throws and the table ends after one record.
  s.rows = {{TNxiValue::Int(1)}, {TNxiValue::Int(70000)}};
  r.source.tables["T"] = s;
  MemTable t;
  t.fields = {{"A", TFieldType::ftSmallint, 0, false}};
  r.target.tables["T"] = t;
  EXPECT_FALSE(r.Go());
  EXPECT_TRUE(r.hook.Has(ekError, "Exception triggered during attempt to copy a variant field\r\nout of range"));
  EXPECT_TRUE(
      r.hook.Has(ekError, "Data transfer failed due to error\r\nConversion Error: A[ftSmallint] <-- A[ftInteger]"));
  EXPECT_TRUE(r.hook.Has(ekInformation, "1 records transfered"));
}

// The source side of the checksum comes from the values as read, so a target that changes a value while it
// is set (not only after posting) is caught as well.
TEST(DataMover, VerificationCatchesAChangedCopy) {
  // With corruptOnPost, "Kunde 1" is stored as "Kunde 1?" while the posted buffer stays unchanged.
  // With cutTextOnSet, it is already "Kun" in the buffer and in the table.
  for (bool cutOnSet : {false, true}) {
    Transfer r({});
    r.source.tables["T"] = Customers(4);
    r.target.tables["T"] = Customers(0);
    (cutOnSet ? r.T("T").cutTextOnSet : r.T("T").corruptOnPost) = true;
    EXPECT_FALSE(r.Go()) << cutOnSet;
    EXPECT_TRUE(r.hook.Has(ekStatistics, "Prüfung \"T\" ---> \"T\"\r\n4 Quelldatensätze"));
    bool mismatch = false;
    for (const auto& e : r.hook.events) mismatch |= e.text.find("Kopie weicht von der Quelle ab") != std::string::npos;
    EXPECT_TRUE(mismatch) << cutOnSet;
  }
}

TEST(TransferManager, ParameterSectionAndRoundTrip) {
  // The -oi values "ja", "NEIN" and "x" are written back as True, False, False, the missing flags
  // as False, and "$00000407" is read as the locale 0x407. "-auto" was appended by Transfer, yet
  // the line is written as "-auto-".
  Transfer r({"-ot=nttReplace", "-os=nshEmpty", "-ob=50;%", "-ox-",
              "-oi=German Germany;Sorting Default;$00000407;ja;NEIN;x", "-nowait"});
  std::vector<std::string> lines;
  r.manager->WriteParameters(lines);
  std::vector<std::string> expected = {
      "# Nexus Import Parameters Version 2.00",
      "# === Transfer Manager ======================================",
      "# Automatic Mode",
      "-auto-",
      "# Leave progress display automatically",
      "-nowait-",
      "# Transfer Type (nttMerge, nttReplace, nttDuplicate, nttLayout)",
      "-ot=nttReplace",
      "# String Handling (nshSource, nshNull, nshEmpty)",
      "-os=nshEmpty",
      "# Transaction block size",
      "#    Value",
      "#    Unit",
      "-ob=50;%",
      "# Convert Indexes",
      "-ox-",
      "# Attributes for text fields in indexes",
      "#    Language",
      "#    Sorting",
      "#    Locale",
      "#    Ignore Case",
      "#    Ignore Width",
      "#    Use String Sort",
      "#    Ignore Kana Type",
      "#    Ignore Symbols",
      "#    Ignore Non Space",
      "-oi=German Germany;Sorting Default;$00000407;True;False;False;False;False;False",
      "# Substitutes for indexes without name",
      "#    Primary index",
      "#    Secondary index(es)",
      "-op=NX$PRIMARY;NX$INDEX"};
  EXPECT_EQ(lines, expected);

  // Read back: every setting returns, automatic mode stays off.
  TNxiCommandLineParser back(2);
  RegisterConverterOptions(back);
  for (const auto& l : lines) {
    // Only option lines are parsed again, and comment lines starting with '#' are skipped.
    if (l[0] != '#') {
      ASSERT_TRUE(back.ParseArgument(l)) << l;
    }
  }
  MemEngine s(back), t(back);
  // No converter or mover is passed, as only Settings and the mode flags are inspected.
  TNxiTransferManager m(back, &s, &t, nullptr, nullptr);
  EXPECT_EQ(m.Settings.TransferType, nttReplace);
  EXPECT_EQ(m.Settings.StringHandling, nshEmpty);
  EXPECT_EQ(m.Settings.Locale, 0x407);
  EXPECT_TRUE(m.Settings.IgnoreCase);
  EXPECT_FALSE(m.Settings.ConvertIndexes);
  EXPECT_FALSE(m.IsAutoMode());
  EXPECT_FALSE(m.NoWait);
}

TEST(TransferManager, LocaleFieldThatIsNoNumber) {
  Transfer r({"-oi=x;y;zz"});
  EXPECT_EQ(r.manager->Settings.Locale, -1);
  EXPECT_FALSE(r.manager->Settings.UseStringSort);
  std::vector<std::string> lines;
  r.manager->WriteParameters(lines);
  // Index 26 is the -oi line in the layout above. A locale that is not a number is held as -1 and
  // written as $FFFFFFFF.
  EXPECT_EQ(lines[26], "-oi=x;y;$FFFFFFFF;False;False;False;False;False;False");
}

TEST(EngineBase, RangeAndFilterOptionsAndTheirLines) {
  TNxiCommandLineParser o(2);
  RegisterConverterOptions(o);
  // Two start and three end entries are given. FieldCount is 2, and the third end entry (X) does
  // not come back in the written lines. The two -rd lines are joined with CRLF into the filter
  // text.
  ASSERT_TRUE(o.Parse({"-rr+", "-ri=True;False;KDNR_IDX", "-rs=KDNR;ftInteger;False;1000", "-rs=ART;ftString;True;",
                       "-re=KDNR;ftInteger;False;1999", "-re=ART;ftString;False;5", "-re=X;ftString;False;9", "-rf+",
                       "-rd=KDNR > 500", "-rd=AND NAME = 'A*'"}));
  MemEngine e(o);
  ASSERT_TRUE(e.Initialize());
  EXPECT_TRUE(e.UseRange);
  EXPECT_EQ(e.RangeIndexName, "KDNR_IDX");
  EXPECT_EQ(e.RangeValues.FieldCount, 2);
  EXPECT_EQ(e.RangeValues.StartText, "[1000, NULL] - [KeyExclusive]");
  EXPECT_EQ(e.RangeValues.EndText, "[1999, 5]");
  EXPECT_EQ(e.GetFilterText(), "KDNR > 500\r\nAND NAME = 'A*'");
  std::vector<std::string> lines;
  e.WriteParameters(lines);
  std::vector<std::string> values;
  for (const auto& l : lines)
    if (l[0] == '-') values.push_back(l);
  EXPECT_EQ(values,
            (std::vector<std::string>{"-rr+", "-ri=True;False;KDNR_IDX", "-rs=KDNR;ftInteger;False;1000",
                                      "-rs=ART;ftString;True;", "-re=KDNR;ftInteger;False;1999",
                                      "-re=ART;ftString;False;5", "-rf+", "-rd=KDNR > 500", "-rd=AND NAME = 'A*'"}));
}

TEST(EngineBase, RangeTextsLeaveOutTrailingNullFields) {
  TNxiRangeValues v;
  v.FieldCount = 2;
  // Field B carries the true flags and empty values at both ends, so it is left out of both texts
  // as a trailing NULL field.
  v.EnsureField(1) = {"A", TFieldType::ftInteger, false, "1000", false, "1999"};
  v.EnsureField(2) = {"B", TFieldType::ftInteger, true, "", true, ""};
  v.UpdateTexts();
  EXPECT_EQ(v.StartText, "[1000]");
  EXPECT_EQ(v.EndText, "[1999]");
  // An empty value on a field that is not NULL is shown as ''.
  v.Field(1)->StartValue = "";
  v.UpdateTexts();
  EXPECT_EQ(v.StartText, "['']");
  // The copy is taken before Clear and keeps its own fields. After Clear, no field is left and the
  // start text is "[]".
  TNxiRangeValues copy(v);
  v.Clear();
  EXPECT_EQ(copy.Field(1)->EndValue, "1999");
  EXPECT_EQ(v.Field(1), nullptr);
  EXPECT_EQ(v.StartText, "[]");
}

}  // namespace
}  // namespace qv::converter
