#include "wizard/model/install_state.h"

#include "wizard/model/wizard_context.h"

namespace qv::wizard {

SetupType InstallState::Setup() const {
  if (form.Checked("RBVollstaendig")) return SetupType::kComplete;
  if (form.Checked("RBMinimal")) return SetupType::kMinimal;
  if (form.Checked("RBAngepasst")) return SetupType::kCustom;
  return SetupType::kNone;
}

bool InstallState::IsKompSelected(size_t i) const {
  switch (Setup()) {
    case SetupType::kComplete:
      return true;
    case SetupType::kMinimal:
      return Komps[i].Minimal;
    case SetupType::kCustom:
      return Komps[i].Checked;
    case SetupType::kNone:
      break;
  }
  return false;
}

int InstallState::SetupTypToRecord() const {
  if (OhneSetuptyp()) return 0;
  if (form.Checked("RBAngepasst")) return 2;
  if (form.Checked("RBMinimal")) return 1;
  return 0;
}

std::string NotAvailableText(const std::string& function) {
  return "Die Funktion \"" + function + "\" steht in dieser Ausgabe des Installationsassistenten nicht zur Verfügung.";
}

namespace {
bool NotAvailable(WizardContext& ctx, const std::string& function) {
  std::string text = NotAvailableText(function);
  ctx.Trace("-" + function + ": nicht verfügbar");
  ctx.view().ShowError(text);
  return false;
}
}  // namespace

void WorkSteps::OnStart(WizardContext&) {}
bool WorkSteps::CopyFiles(WizardContext& ctx) { return NotAvailable(ctx, "Programmdateien installieren"); }
bool WorkSteps::CopyFilesVerein(WizardContext& ctx) { return NotAvailable(ctx, "Vereinsdateien installieren"); }
bool WorkSteps::CopyClient(WizardContext& ctx) { return NotAvailable(ctx, "Arbeitsplatz installieren"); }
DeinstallResult WorkSteps::DoDeinstall(WizardContext& ctx) {
  NotAvailable(ctx, "Programm entfernen");
  return DeinstallResult::kFailed;
}
void WorkSteps::DelFileList(WizardContext& ctx) { NotAvailable(ctx, "Reparieren"); }
bool WorkSteps::ClearOldRegistry(WizardContext& ctx) { return NotAvailable(ctx, "Registrierung bereinigen"); }

}  // namespace qv::wizard
