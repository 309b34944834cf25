/*
 * Tests for the progress model and the value helpers. The first test drives the record and table
 * counters. The second checks the log lines a series of events produces and what is passed to
 * WriteEvent. The third checks the date and value conversions that the transfer code relies on.
 */
#include "converter/progress_model.h"

#include <gtest/gtest.h>

#include "converter/basic_definitions.h"
#include "converter/dataset.h"

namespace qv::converter {
namespace {

TEST(ProgressModel, Counters) {
  TNxiProgressModel m;
  m.RecordProgress(100, 250);
  EXPECT_EQ(m.RecordCounterText, "Bearbeite Datensatz 100 von 250");
  // A bar position of 39 for record 100 of 250 is the value the model must produce for this pair
  // of numbers.
  EXPECT_EQ(m.RecordBarPosition, 39);
  // A count above the total switches the text to the finished form and names the total (250), not
  // the count (251).
  m.RecordProgress(251, 250);
  EXPECT_EQ(m.RecordCounterText, "250 Datensätze bearbeitet");
  m.RecordProgress(20000000, 40000000);  // scaled to stay within 32 bits
  EXPECT_EQ(m.RecordBarPosition, 49);
  // A total of zero leaves the bar where the previous call put it, 49.
  m.RecordProgress(1, 0);
  EXPECT_EQ(m.RecordBarPosition, 49);

  // A table report also resets the record text and the record bar, so each table's records start
  // again from an empty display.
  m.TableProgress("A", "B", 3, 2);
  EXPECT_EQ(m.TableCounterText, "Bearbeite Tabelle 2 von 3");
  EXPECT_EQ(m.TableBarPosition, 33);
  EXPECT_EQ(m.RecordCounterText, "");
  EXPECT_EQ(m.RecordBarPosition, 0);
  // An index beyond the total gives the finished text, and so does an index of -1.
  m.TableProgress("A", "B", 3, 4);
  EXPECT_EQ(m.TableCounterText, "3 Tabellen bearbeitet");
  m.TableProgress("A", "B", 2, -1);
  EXPECT_EQ(m.TableCounterText, "2 Tabellen bearbeitet");
}

TEST(ProgressModel, LogLayoutAndEventStore) {
  TNxiProgressModel m;
  std::vector<std::string> stored;
  // WriteEvent gets one call per LogEvent, with the table line and the message joined by CRLF, as
  // stored[1] shows below.
  m.WriteEvent = [&](std::uint8_t, const std::string& t, double) { stored.push_back(t); };
  // The time is counted in days, with the time of day as a fraction: 13:05:09 is 47109 seconds,
  // divided by 86400.
  double t = EncodeDate(2026, 3, 4) + (13 * 3600 + 5 * 60 + 9) / 86400.0;
  // Before any table report, the source-table line is logged with an empty name.
  m.LogEvent(ekInformation, "vor jeder Tabelle", t);
  m.TableProgress("KUNDEN", "KUNDEN", 1, 1);
  m.LogEvent(ekError, "kaputt", t);
  // A statistics event has no table line, and each CRLF-separated part becomes its own log line.
  m.LogEvent(ekStatistics, "1 Tabellen bearbeitet\r\n1 Übertragungen erfolgreich", t);
  std::vector<std::string> expected = {
      " ", "2026-03-04 13:05:09 Information", "Quell-Tabelle: ",       "vor jeder Tabelle",
      " ", "2026-03-04 13:05:09 Error",       "Quell-Tabelle: KUNDEN", "kaputt",
      " ", "2026-03-04 13:05:09 Statistics",  "1 Tabellen bearbeitet", "1 Übertragungen erfolgreich"};
  EXPECT_EQ(m.LogLines, expected);
  EXPECT_TRUE(m.ErrorsLogged);
  ASSERT_EQ(stored.size(), 3u);
  EXPECT_EQ(stored[1], "Quell-Tabelle: KUNDEN\r\nkaputt");
}

TEST(Dataset, DatesAndValueConversions) {
  int y, mo, d;
  DecodeDate(EncodeDate(2009, 4, 29), y, mo, d);
  EXPECT_EQ(y * 10000 + mo * 100 + d, 20090429);
  // Day zero of the date encoding is 1899-12-30.
  EXPECT_EQ(EncodeDate(1899, 12, 30), 0);
  EXPECT_EQ(FormatDateTime(EncodeDate(1600, 1, 1)), "1600-01-01 00:00:00");
  // A currency integer is scaled by 10000, so -5000 reads as -0.5.
  EXPECT_EQ(TNxiValue::Currency(-5000).AsText(), "-0.5");
  EXPECT_EQ(TNxiValue::Text(" 42 ").AsInteger(), 42);
  EXPECT_THROW(TNxiValue::Text("4x").AsInteger(), EConvertError);
  // A comma is accepted as the decimal separator.
  EXPECT_EQ(TNxiValue::Text("1,5").AsFloat(), 1.5);
  EXPECT_EQ(FieldTypeFromName("ftinteger"), TFieldType::ftInteger);
  EXPECT_STREQ(FieldTypeName(TFieldType::ftWideString), "ftWideString");
}

}  // namespace
}  // namespace qv::converter
