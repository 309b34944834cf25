/*
 * Derives the setup-type decisions from the form's radio buttons, reads the server transport
 * settings from the controls of page 25, and supplies the default working steps of this build.
 * Setup() reads the three setup radio buttons, and IsKompSelected and SetupTypToRecord build on
 * those checks. Most WorkSteps methods trace a "-name: nicht verfügbar" line, show the German
 * message through the view and return failure. A few succeed without doing anything, and
 * UpdateDBveraltet throws the message instead.
 */
#include "wizard/model/install_state.h"

#include <cstdlib>
#include <stdexcept>

#include "wizard/model/wizard_context.h"

namespace qv::wizard {

// The buttons are tested in this order, so the first checked one wins; when none is checked the
// result is kNone.
SetupType InstallState::Setup() const {
  if (form.Checked("RBVollstaendig")) return SetupType::kComplete;
  if (form.Checked("RBMinimal")) return SetupType::kMinimal;
  if (form.Checked("RBAngepasst")) return SetupType::kCustom;
  return SetupType::kNone;
}

// Complete selects every component, Minimal follows the script's Minimal flag, and Custom follows
// the check mark; kNone selects nothing.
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

// The order differs from Setup(): Angepasst is tested before Minimal. Complete and no checked
// button both give 0, and so does any state without components.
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
// Always returns false, so a step can return its result directly as its failure.
bool NotAvailable(WizardContext& ctx, const std::string& function) {
  std::string text = NotAvailableText(function);
  ctx.Trace("-" + function + ": nicht verfügbar");
  ctx.view().ShowError(text);
  return false;
}
}  // namespace

namespace {
// The port shown on a port button of page 25 ("Port 16000"); `def` when it shows none.
int PortOfCaption(const std::string& caption, int def) {
  // Takes the first run of digits in the caption: "Port 16000" gives 16000, because atoi stops at
  // the first non-digit. A caption without digits, or a number of 0 or above 65535, gives def.
  size_t digits = caption.find_first_of("0123456789");
  if (digits == std::string::npos) return def;
  int port = std::atoi(caption.c_str() + digits);
  return port > 0 && port < 65536 ? port : def;
}
}  // namespace

ServerProtocolSettings WizardContext::ServerProtocol() {
  const Form& f = form();
  ServerProtocolSettings p;
  p.tcp_ip = f.Checked("CBTcpIp");
  p.secured = f.Checked("CBSecured");
  // 16000 and 17000 apply when the button captions show no usable port.
  p.port = PortOfCaption(f.Text("HotBitBtnPort1"), 16000);
  p.secured_port = PortOfCaption(f.Text("HotBitBtnPort2"), 17000);
  // The key is copied only when the secured transport is checked; otherwise it stays empty.
  if (p.secured) p.secure_key = f.Text("EditPwd1");
  return p;
}

void WorkSteps::OnStart(WizardContext&) {}
bool WorkSteps::CopyFiles(WizardContext& ctx) { return NotAvailable(ctx, "Programmdateien installieren"); }
bool WorkSteps::CopyFilesVerein(WizardContext& ctx) { return NotAvailable(ctx, "Vereinsdateien installieren"); }
bool WorkSteps::CopyClient(WizardContext& ctx) { return NotAvailable(ctx, "Arbeitsplatz installieren"); }
// Shows the message and reports kFailed.
DeinstallResult WorkSteps::DoDeinstall(WizardContext& ctx) {
  NotAvailable(ctx, "Programm entfernen");
  return DeinstallResult::kFailed;
}
void WorkSteps::DelFileList(WizardContext& ctx) { NotAvailable(ctx, "Reparieren"); }
bool WorkSteps::ClearOldRegistry(WizardContext& ctx) { return NotAvailable(ctx, "Registrierung bereinigen"); }
// Succeeds without doing any work, so it never stops a run.
bool WorkSteps::MigrateOldServerData(WizardContext&) { return true; }
bool WorkSteps::CopyServer(WizardContext& ctx) {
  return NotAvailable(ctx, "Datenbankserver als Programm installieren");
}
bool WorkSteps::CopyService(WizardContext& ctx) { return NotAvailable(ctx, "Datenbankserver als Dienst installieren"); }
bool WorkSteps::StartInstalledServer(WizardContext& ctx, bool) { return NotAvailable(ctx, "Datenbankserver starten"); }
// Shows the message and reports kDeclined.
ServerRemoval WorkSteps::RemoveOutdatedServer(WizardContext& ctx) {
  NotAvailable(ctx, "Vorgängerversion des Datenbankservers entfernen");
  return ServerRemoval::kDeclined;
}
// Unlike the other steps, this one throws the message as std::runtime_error instead of showing it,
// so the caller's handler decides what happens.
bool WorkSteps::UpdateDBveraltet(WizardContext&) {
  throw std::runtime_error(NotAvailableText("Update-Datenbank prüfen"));
}
bool WorkSteps::CopyNetFiles(WizardContext& ctx) { return NotAvailable(ctx, "Update-Datenbank füllen"); }
bool WorkSteps::CopyNetFilesVerein(WizardContext& ctx) { return NotAvailable(ctx, "Update-Datenbank füllen"); }
void WorkSteps::RecoverMedium(WizardContext&) {}
// No error is shown; the report carries the message, and its other fields keep their defaults.
VerifyReport WorkSteps::Verify(WizardContext&, bool) {
  VerifyReport r;
  r.message = NotAvailableText("Installation prüfen");
  return r;
}
bool WorkSteps::ApplyServicePack(WizardContext& ctx, const std::string&) {
  return NotAvailable(ctx, "Service-Pack einspielen");
}
// Returns the packs unchanged, in the order given.
std::vector<std::string> WorkSteps::OrderServicePacks(WizardContext&, std::vector<std::string> packs) { return packs; }

}  // namespace qv::wizard
