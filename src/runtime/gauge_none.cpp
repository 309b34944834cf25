// Builds without windows keep only the gauge's counters.
#include "runtime/gauge.h"

namespace qv::runtime {

struct TGaugeDlg::Window {};

TGaugeDlg::TGaugeDlg() = default;
TGaugeDlg::~TGaugeDlg() = default;
void TGaugeDlg::Show(const std::string&, int steps) {
  steps_ = steps < 1 ? 1 : steps;
  position_ = 0;
}
void TGaugeDlg::StepIt() {
  if (position_ < steps_) ++position_;
}
void TGaugeDlg::Close() {}

}  // namespace qv::runtime
