// The progress gauge dialog of the shared dialogs: a window with a caption and a bar that advances one
// step at a time, with the hourglass cursor while it is shown. Windows build: a small topmost window
// owned by the active window of the thread; every step repaints the thread's windows (input waits until
// the work is done, so no handler runs in the middle of it). Elsewhere it only counts.
#pragma once

#include <memory>
#include <string>

namespace qv::runtime {

class TGaugeDlg {
 public:
  TGaugeDlg();
  ~TGaugeDlg();  // closes the dialog
  TGaugeDlg(const TGaugeDlg&) = delete;
  TGaugeDlg& operator=(const TGaugeDlg&) = delete;

  // Shows the dialog with `caption` and an empty bar of `steps` steps (at least 1).
  void Show(const std::string& caption, int steps);
  // Advances the bar by one step (never beyond the end).
  void StepIt();
  void Close();
  int position() const { return position_; }
  int steps() const { return steps_; }

 private:
  struct Window;
  std::unique_ptr<Window> window_;
  int position_ = 0, steps_ = 1;
};

}  // namespace qv::runtime
