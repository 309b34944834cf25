/*
 * Keeps the state of the progress display: table and record counters, bar positions in percent,
 * and the log lines. LogEvent adds an event to the log and passes it to the WriteEvent hook, if
 * one is set. Dates are day numbers with the time of day as a fraction.
 */
#include "converter/progress_model.h"

#include <cstdio>
#include <ctime>

#include "converter/basic_definitions.h"
#include "converter/dataset.h"

namespace qv::converter {

// Any kind outside the four gives "".
const char* EventKindName(std::uint8_t kind) {
  switch (kind) {
    case ekInformation:
      return "Information";
    case ekWarning:
      return "Warning";
    case ekError:
      return "Error";
    case ekStatistics:
      return "Statistics";
    default:
      return "";
  }
}

// Local time to whole seconds; 18:00:00 adds 0.75 to the date.
double NowAsDateTime() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
#if defined(_WIN32)
  localtime_s(&tm, &t);
#else
  localtime_r(&t, &tm);
#endif
  return EncodeDate(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday) +
         (tm.tm_hour * 3600 + tm.tm_min * 60 + tm.tm_sec) / 86400.0;
}

void TNxiProgressModel::ResetDisplay() {
  SourceTable.clear();
  DestinationTable.clear();
  TableCounterText.clear();
  RecordCounterText.clear();
  LogLines.clear();
}

namespace {
// Returns -1 when total is 0. Large counts are divided by 128 first, so 20000000 of 40000000
// becomes 156250 of 312500 and gives (156249 * 100) / 312500 = 49. Record 1 of 10 gives 0 and
// record 11 of 10 gives 100.
int BarPosition(long long current, long long total) {
  if (current >= 16777216) {
    current /= 128;
    total /= 128;
  }
  if (total == 0) return -1;
  return static_cast<int>((current - 1) * 100 / total);
}
}  // namespace

void TNxiProgressModel::RecordProgress(long long current, long long total) {
  char buf[128];
  // Once current is past total, the text counts the finished records, current - 1.
  if (total < current)
    std::snprintf(buf, sizeof buf, "%lld Datensätze bearbeitet", current - 1);
  else
    std::snprintf(buf, sizeof buf, "Bearbeite Datensatz %lld von %lld", current, total);
  RecordCounterText = buf;
  int pos = BarPosition(current, total);
  if (pos >= 0) RecordBarPosition = pos;
}

void TNxiProgressModel::TableProgress(const std::string& source, const std::string& target, long long total,
                                      long long index) {
  SourceTable = source;
  DestinationTable = target;
  char buf[128];
  // A negative index or one past total reports all tables as done.
  if (total < index || index < 0)
    std::snprintf(buf, sizeof buf, "%lld Tabellen bearbeitet", total);
  else
    std::snprintf(buf, sizeof buf, "Bearbeite Tabelle %lld von %lld", index, total);
  TableCounterText = buf;
  // The bar moves only for a positive index, and the record counter and bar restart for every
  // table.
  if (index > 0) {
    int pos = BarPosition(index, total);
    if (pos >= 0) TableBarPosition = pos;
  }
  RecordCounterText.clear();
  RecordBarPosition = 0;
}

std::string TNxiProgressModel::LogEvent(std::uint8_t kind, const std::string& text, double time) {
  // Statistics events get no source-table line.
  std::string eventText = kind == ekStatistics ? text : "Quell-Tabelle: " + SourceTable + "\r\n" + text;
  // A blank line separates events, followed by the time and kind, then each line of the text.
  LogLines.push_back(" ");
  LogLines.push_back(FormatDateTime(time) + " " + EventKindName(kind));
  // The event text may span several lines; each becomes a line of the log.
  size_t pos = 0;
  while (true) {
    size_t eol = eventText.find("\r\n", pos);
    LogLines.push_back(eventText.substr(pos, eol == std::string::npos ? std::string::npos : eol - pos));
    if (eol == std::string::npos) break;
    pos = eol + 2;
  }
  if (kind == ekError) ErrorsLogged = true;
  if (WriteEvent) WriteEvent(kind, eventText, time);
  return eventText;
}

std::string TNxiProgressModel::LogText() const {
  std::string t;
  for (const auto& l : LogLines) t += l + "\r\n";
  return t;
}

}  // namespace qv::converter
