// What the wizard's logic asks of its window. The Windows program implements it with the dialog; tests
// record the calls. All calls come from the GUI thread.
#pragma once

#include <string>
#include <vector>

#include "wizard/model/form.h"

namespace qv::wizard {

class View {
 public:
  virtual ~View() = default;
  // Shows notebook page `page` (0..25).
  virtual void ShowPage(int page) = 0;
  // Renders the controls changed since the last call (form.TakeDirty()) and repaints.
  virtual void Sync(Form& form) = 0;
  // Yes/No question; true for Yes.
  virtual bool AskYesNo(const std::string& text) = 0;
  // Information message box (OK).
  virtual void Message(const std::string& text) = 0;
  // The application's standard error message (an exception's text).
  virtual void ShowError(const std::string& text) = 0;
  // Gives the keyboard focus to the control `name` of the form.
  virtual void Focus(const std::string& name) = 0;
  // Processes pending window messages (keeps the window responsive during work).
  virtual void Pump() = 0;
  // Closes the wizard window; the run ends after the current handler returns.
  virtual void Close() = 0;

  // Input query with OK and Cancel, prefilled with *value; true and the answer in *value on OK. masked:
  // the answer shows as '*' (passwords). Without a window: false.
  virtual bool InputQuery(const std::string& /*caption*/, const std::string& /*prompt*/, std::string* /*value*/,
                          bool /*masked*/) {
    return false;
  }
  // The modal server choice dialog "DB-Server wählen:" over `servers`, the first entry selected; the index
  // of the entry selected at closing.
  virtual int ChooseServer(const std::vector<std::string>& /*servers*/) { return 0; }
  // Error box with the single button Abort; the program ends afterwards.
  virtual void ErrorAbort(const std::string& text) { ShowError(text); }
  // Hourglass cursor on (true) and off.
  virtual void Busy(bool /*on*/) {}
};

}  // namespace qv::wizard
