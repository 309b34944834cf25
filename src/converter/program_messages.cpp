#include "converter/program_messages.h"

#include <exception>

namespace qv::converter {

bool NoWaitRequested(const std::vector<std::string>& arguments) {
  try {
    TNxiCommandLineParser parser;
    RegisterConverterOptions(parser);
    parser.Parse(arguments);
    return parser.GetBoolean("nowait");
  } catch (...) {
    return false;  // the options cannot be read: the run itself will not see "nowait" either
  }
}

std::string RunInteractiveImport(TNxiTransferManager& manager) {
  std::string message;
  try {
    manager.RunInteractive();
    return "";
  } catch (const std::exception& e) {
    message = std::string("Die Übertragung wurde wegen eines Fehlers beendet:\r\n") + e.what();
  } catch (...) {  // the barrier of the import thread: nothing may leave it
    message = "Die Übertragung wurde wegen eines unerwarteten Fehlers beendet.";
  }
  try {
    manager.LogEvent(ekError, message);
  } catch (...) {
  }
  return message;
}

}  // namespace qv::converter
