/*
 * Writes events from the progress model to the output stream as "#"-prefixed lines. Log lines go
 * into the model first, and `printed_` tracks how many have been written, so each call prints only
 * the lines added since the last one. Questions are answered "no" straight away.
 */
#include "converter/console_display.h"

namespace qv::converter {

void TNxiConsoleDisplay::EndRun() {
  if (!Model.TableCounterText.empty()) out_ << "# " << Model.TableCounterText << "\n";
  out_.flush();
}

void TNxiConsoleDisplay::ShowStatus(const std::string& text) {
  Model.InfoText = text;
  out_ << "# " << text << "\n";
}

bool TNxiConsoleDisplay::AskYesNo(const std::string& text) {
  out_ << "# " << text << " -> Nein\n";
  return false;
}

void TNxiConsoleDisplay::LogEvent(std::uint8_t kind, const std::string& text) {
  Model.LogEvent(kind, text, NowAsDateTime());
  for (; printed_ < Model.LogLines.size(); ++printed_) out_ << Model.LogLines[printed_] << "\n";
  out_.flush();
}

void TNxiConsoleDisplay::TableProgress(const std::string& source, const std::string& target, long long total,
                                       long long index) {
  Model.TableProgress(source, target, total, index);
  out_ << "# " << Model.TableCounterText << "\n";
}

}  // namespace qv::converter
