// Builds without windows have no dialogs: the logon and the company chooser answer "cancel".
#include "runtime/identity.h"
#include "runtime/rights.h"

namespace qv::runtime {

LogonDialog DefaultLogonDialog() { return nullptr; }
AbortErrorBox DefaultAbortErrorBox() { return nullptr; }
ChooseCompanyDialog DefaultChooseCompanyDialog() { return nullptr; }

}  // namespace qv::runtime

#include "runtime/process.h"

namespace qv::runtime {

MainThreadDispatcher DefaultMainThreadDispatcher() { return nullptr; }

bool RunAndWait(const std::string&, const std::string&, const std::string&, bool) { return false; }
bool RunAndWaitForExitCode(const std::string&, const std::string&, const std::string&, const std::string&, uint32_t*) {
  return false;
}

}  // namespace qv::runtime
