// What the progress display shows of a run, kept apart from any window: source and target names, the
// table and record counters with their bar positions, the event log in its three-line layout, and the
// cancel state. The batch dialog and the console display both draw from it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace qv::converter {

// Local date and time as a day number with 1899-12-30 = 0.
double NowAsDateTime();

class TNxiProgressModel {
 public:
  std::string SourceTable, DestinationTable;
  std::string TableCounterText, RecordCounterText, InfoText;
  int TableBarPosition = 0, RecordBarPosition = 0;
  std::vector<std::string> LogLines;
  bool CancelRequested = false, LogShown = false, ErrorsLogged = false;
  // Receives every event (kind, composed text, time): the target engine's event table.
  std::function<void(std::uint8_t, const std::string&, double)> WriteEvent;

  void ResetDisplay();
  void RecordProgress(long long current, long long total);
  void TableProgress(const std::string& source, const std::string& target, long long total, long long index);
  // Adds the event's three lines and returns the composed event text.
  std::string LogEvent(std::uint8_t kind, const std::string& text, double time);
  // The log as one text (lines joined with CR LF).
  std::string LogText() const;
};

}  // namespace qv::converter
