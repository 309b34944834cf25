/*
 * Takes the platform's command line, skips the program-name token with NextParam and returns the
 * rest, either raw and cached once, or split by base::SplitParams. The other helpers pass straight
 * to base or to a Yes/No message box.
 */
#include "runtime/settings.h"

#include "platform/platform.h"

namespace qv::runtime {

std::string& CommandTail() {
  // Set only once, so later edits to the returned tail survive every further call.
  static bool taken = false;
  static std::string tail;
  if (!taken) {
    taken = true;
    std::string cmd = platform::Current().CommandLine();
    size_t pos = 0;
    (void)NextParam(cmd, pos);
    tail = cmd.substr(pos);
    if (tail == " ") tail.clear();
  }
  return tail;
}

std::vector<std::string> ProgramParams() {
  std::string cmd = platform::Current().CommandLine();
  size_t pos = 0;
  (void)NextParam(cmd, pos);
  return base::SplitParams(std::string_view(cmd).substr(pos));
}

bool FindParamValue(const std::string& name, std::string* value) {
  return base::FindParamValue(ProgramParams(), name, value);
}

bool TextInList(const std::string& text, const std::vector<std::string>& list) { return base::TextInList(text, list); }

bool ConfirmYesNo(const std::string& message) {
  return platform::Current().ShowMessageBox(message, "Bestätigung", platform::kMbYesNo | platform::kMbIconQuestion) ==
         platform::kIdYes;
}

}  // namespace qv::runtime
