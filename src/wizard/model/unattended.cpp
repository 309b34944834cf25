// The wizard's unattended runs: the run log ("/Log="), the answer file ("/Answers=", "/SaveAnswers="), the
// secrets ("/Secrets=", "/SecretsEnv"), the summary at the end and the result file ("/Result=").
#include <algorithm>
#include <cstdio>

#include "base/encoding.h"
#include "base/text.h"
#include "wizard/model/wizard.h"

namespace qv::wizard {

namespace {

// One row per exit code: word is the English outcome written to the result file, and text is the
// German sentence used in the summary and in outcomeText.
struct ExitCodeInfo {
  int code;
  const char* word;
  const char* text;
};
// Searched linearly by code; a code missing here reads as "unknown" with an empty text.
constexpr ExitCodeInfo kExitCodes[] = {
    {kExitOk, "success", "Erfolgreich abgeschlossen"},
    {kExitFailed, "rolled-back", "Fehlgeschlagen, die Änderungen wurden zurückgenommen"},
    {kExitAborted, "cancelled", "Vom Benutzer abgebrochen"},
    {kExitStartFailed, "start-failed", "Start fehlgeschlagen (Installationsdateien fehlen)"},
    {kExitAnswersRefused, "answers-refused",
     "Antwortdatei, Kennwortdatei oder Protokolldatei abgelehnt, nichts verändert"},
    {kExitRefused, "refused", "Ohne Benutzereingabe nicht fortsetzbar, nichts verändert"},
    {kExitWarnings, "success-with-warnings", "Abgeschlossen mit Warnungen (siehe Protokoll)"},
    {kExitVerifyDiffers, "verify-differs", "Prüfung: die Installation weicht ab"},
    {kExitVerifyFailed, "verify-failed", "Prüfung nicht möglich oder Reparatur unvollständig"},
};

// The log lines of one install.log block, counted by their kind.
struct LogCounts {
  int copied = 0, shared = 0, dirs = 0, links = 0, reg = 0, servers = 0, deleted = 0, created = 0;
};

// Counts only the most recent run's block, from the last "*** Installation Started " marker to the
// end of the log. A log without the marker gives all zeros.
LogCounts CountLastBlock(const std::string& log) {
  LogCounts c;
  size_t start = log.rfind("*** Installation Started ");
  if (start == std::string::npos) return c;
  size_t pos = start;
  while (pos < log.size()) {
    size_t end = log.find('\n', pos);
    if (end == std::string::npos) end = log.size();
    std::string_view line(log.data() + pos, end - pos);
    // substr clamps to the line's length, so a line shorter than the prefix fails the comparison.
    // A CR left at a line's end does not disturb a prefix test.
    auto is = [&](std::string_view prefix) { return line.substr(0, prefix.size()) == prefix; };
    if (is("File Copy: ")) ++c.copied;
    if (is("Shared File: ")) ++c.shared;
    if (is("Made Dir: ")) ++c.dirs;
    if (is("Shell Link: ")) ++c.links;
    if (is("RegDB Name: ")) ++c.reg;
    if (is("Reg Server: ")) ++c.servers;
    if (is("File Delete: ") || is("Delete Link: ")) ++c.deleted;
    if (is("File Create: ")) ++c.created;
    pos = end + 1;
  }
  return c;
}

std::string JsonString(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

std::string JsonList(const std::vector<std::string>& items) {
  std::string out = "[";
  // Items are separated by ", " with no trailing comma; an empty list gives "[]".
  for (size_t i = 0; i < items.size(); ++i) out += (i ? ", " : "") + JsonString(items[i]);
  return out + "]";
}

}  // namespace

const char* ExitCodeWord(int code) {
  for (const ExitCodeInfo& e : kExitCodes)
    if (e.code == code) return e.word;
  return "unknown";
}

const char* ExitCodeText(int code) {
  for (const ExitCodeInfo& e : kExitCodes)
    if (e.code == code) return e.text;
  return "";
}

// Returns false so that callers can end with return RefuseInput(...); the exit code records that
// nothing was changed.
bool Wizard::RefuseInput(const std::string& what, const std::string& path, const std::string& why) {
  tracing_view_.ShowError(what + " \"" + path + "\" kann nicht verwendet werden:\n" + why +
                          "\nEs wurde nichts verändert.");
  exit_code_ = kExitAnswersRefused;
  return false;
}

bool Wizard::StartRunLog() {
  const std::string& path = state_.Switch.Log;
  if (path.empty() || env_.StartRunLog(path)) return true;
  return RefuseInput("Die Protokolldatei", path, "Die Datei lässt sich nicht anlegen.");
}

bool Wizard::PrepareAnswers() {
  const Switches& sw = state_.Switch;
  // Secrets are loaded before the answer file because CheckAnswers below is given them.
  if (!sw.Secrets.empty()) {
    std::string bytes;
    if (!env_.ReadFile(sw.Secrets, &bytes))
      return RefuseInput("Die Kennwortdatei", sw.Secrets, "Sie lässt sich nicht lesen.");
    Result<AnswerSecrets> r = ParseSecretsFile(bytes);
    if (!r.ok()) return RefuseInput("Die Kennwortdatei", sw.Secrets, r.status().message());
    secrets_ = *r;
  }
  // The environment variables are read after the secrets file and override its values, but only
  // when they are non-empty; an empty variable keeps what the file gave.
  if (sw.SecretsEnv) {
    std::string pwd = env_.EnvironmentVariable("QV_SERVICE_PASSWORD");
    std::string key = env_.EnvironmentVariable("QV_SECURE_KEY");
    if (!pwd.empty()) {
      secrets_.service_password = pwd;
      secrets_.has_service_password = true;
    }
    if (!key.empty()) {
      secrets_.secure_key = key;
      secrets_.has_secure_key = true;
    }
  }
  if (sw.Answers.empty()) return true;
  std::string bytes;
  if (!env_.ReadFile(sw.Answers, &bytes))
    return RefuseInput("Die Antwortdatei", sw.Answers, "Sie lässt sich nicht lesen.");
  Result<AnswerFile> file = ParseAnswerFile(bytes);
  // A parse failure and a failed check end in the same refusal. The check can ask the environment
  // whether a folder can be made.
  Status s = file.ok() ? CheckAnswers(*file, state_, secrets_,
                                      [this](const std::string& folder) { return env_.CanMakeFolder(folder); })
                       : file.status();
  if (!s.ok()) return RefuseInput("Die Antwortdatei", sw.Answers, s.message());
  // answers_ is set only after the check has passed, so ApplyAnswers works from checked answers
  // alone.
  answers_ = std::make_unique<AnswerFile>(*file);
  Trace("Antwortdatei: " + sw.Answers + " (" + std::to_string(file->values().size()) + " Werte)");
  return true;
}

bool Wizard::ApplyAnswers(Step n) {
  int page = PageOfStep(StepNumber(n));
  // Each page is filled at most once: insert returns false for a page already in answered_pages_,
  // so coming back to a page keeps what it shows. Nothing is applied without answers, while step
  // work is suppressed, or for a step without a page.
  if (!answers_ || state_.StepWorkSuppressed || page < 0 || !answered_pages_.insert(page).second) return true;
  Form& f = state_.form;
  const AnswerFile& a = *answers_;
  if (page == 25) {
    // The ports first: a changed setting refreshes the page from the connection settings.
    if (const std::string* v = a.Find("Port")) dm_.SetPort(std::atoi(v->c_str()));
    if (const std::string* v = a.Find("PortVerschluesselt")) dm_.SetSecuredPort(std::atoi(v->c_str()));
    f.SetText("HotBitBtnPort1", "Port " + std::to_string(dm_.settings().Port));
    f.SetText("HotBitBtnPort2", "Port " + std::to_string(dm_.settings().SecuredPort));
  }
  int port = 0, secured_port = 0;
  Status s = ApplyPage(page, a, &state_, &port, &secured_port);
  // This is the only path here that returns false, after the run has been closed with
  // kExitAnswersRefused.
  if (!s.ok()) {
    RefuseInput("Die Antwortdatei", state_.Switch.Answers, s.message());
    CloseWith(kExitAnswersRefused);
    return false;
  }
  Trace("Antwortdatei: Seite " + std::to_string(page) + " übernommen");
  // The click handlers run after ApplyPage, so the page follows the chosen option before the
  // secret fields are filled. A password or key goes into both of its fields only when its option
  // is checked and the secret was supplied.
  if (page == 24) {
    ServiceAccountClick();
    if (f.Checked("RBServiceAccount") && secrets_.has_service_password) {
      f.SetText("EditServicePwd1", secrets_.service_password);
      f.SetText("EditServicePwd2", secrets_.service_password);
    }
  }
  if (page == 25) {
    ProtocolClick();
    if (f.Checked("CBSecured") && secrets_.has_secure_key) {
      f.SetText("EditPwd1", secrets_.secure_key);
      f.SetText("EditPwd2", secrets_.secure_key);
    }
  }
  return true;
}

bool Wizard::RunVerify() {
  const bool repair = state_.Switch.Repair;
  Trace(repair ? "-Verify /Repair" : "-Verify");
  VerifyReport r = work_.Verify(*this, repair);
  // Every outcome but a repair sets the exit code and returns false. Not installed gives
  // kExitVerifyFailed, no differences gives kExitOk, and differences without /Repair give
  // kExitVerifyDiffers.
  if (!r.installed) {
    tracing_view_.ShowError(r.message);
    exit_code_ = kExitVerifyFailed;
    return false;
  }
  for (const std::string& line : r.differences) Trace("Prüfung: " + line);
  if (r.differences.empty()) {
    tracing_view_.Message("Prüfung: Die Installation von " + state_.Program.AppName +
                          " entspricht dem, was installiert wurde.");
    exit_code_ = kExitOk;
    return false;
  }
  if (!repair) {
    tracing_view_.Message("Prüfung: Die Installation von " + state_.Program.AppName + " weicht an " +
                          std::to_string(r.differences.size()) + " Stellen ab (siehe Protokoll).");
    exit_code_ = kExitVerifyDiffers;
    return false;
  }
  // Files or registry values differ: the repair installs again from the medium (maintenance, "Reparieren").
  Trace("Prüfung: Reparatur vom Installationsmedium");
  // For a repair, the maintenance option is preselected and verify_repair_ makes VerifyAfterRepair
  // check again. This is the only path that returns true.
  state_.form.SetChecked("RBReparieren", true);
  verify_repair_ = true;
  return true;
}

void Wizard::VerifyAfterRepair() {
  if (!verify_repair_) return;
  verify_repair_ = false;
  VerifyReport r = work_.Verify(*this, false);
  for (const std::string& line : r.differences) Trace("Prüfung nach der Reparatur: " + line);
  // The repair counts as mended only if the installation is found, shows no differences, and the
  // run ended with kExitOk or kExitWarnings. A mended run ends with kExitOk even after warnings;
  // any other run ends with kExitVerifyFailed.
  bool mended = r.installed && r.differences.empty() && (exit_code_ == kExitOk || exit_code_ == kExitWarnings);
  Trace(std::string("Prüfung nach der Reparatur: ") +
        (mended ? "alles wiederhergestellt" : "nicht alles wiederhergestellt"));
  exit_code_ = mended ? kExitOk : kExitVerifyFailed;
}

void Wizard::RecordAnswers() {
  // Runs for each step: the current page's values are captured, and a later visit to the same page
  // replaces the earlier capture.
  if (state_.Switch.SaveAnswers.empty() || state_.StepWorkSuppressed) return;
  int page = PageOfStep(state_.CurrentStep);
  if (page < 0) return;
  AnswerFile values;
  CapturePage(page, state_, dm_.settings().Port, dm_.settings().SecuredPort, &values);
  recorded_[page] = values;
}

void Wizard::SaveAnswers() {
  const std::string& path = state_.Switch.SaveAnswers;
  if (path.empty()) return;
  // Only a run ending with kExitOk or kExitWarnings writes the file; for any other code this is
  // only traced.
  if (exit_code_ != kExitOk && exit_code_ != kExitWarnings) {
    Trace("Antwortdatei nicht geschrieben: der Lauf endete mit dem Exitcode " + std::to_string(exit_code_));
    return;
  }
  // The choices of the pages on the road the run took, in the order of the keys.
  std::set<int> pages;
  // Captures of pages that no step in road_ maps to are left out. A step without a page adds -1,
  // and no capture has that page.
  for (int step : road_) pages.insert(PageOfStep(step));
  AnswerFile merged;
  for (const auto& [page, values] : recorded_)
    if (pages.count(page))
      for (const auto& kv : values.values()) merged.Set(kv.first, kv.second);
  // The kind is chosen on page 2 only for a first installation; a replay elsewhere may be asked for it.
  if (!merged.Has("Installationsart") &&
      (merged.Has("Zielordner") || merged.Has("DBServer") || merged.Has("Arbeitsplatz")))
    merged.Set("Installationsart", state_.form.Checked("RBNetz") ? "Netz" : "Einzelplatz");
  merged.Set("Produkt", state_.Program.AppName);
  Result<std::string> bytes = SerializeAnswerFile(merged);
  if (!bytes.ok() || !env_.WriteFile(path, *bytes)) {
    tracing_view_.ShowError("Die Antwortdatei \"" + path + "\" konnte nicht geschrieben werden." +
                            (bytes.ok() ? "" : "\n" + bytes.status().message()));
    // A serialisation or write failure turns kExitOk into kExitWarnings; any other exit code stays
    // as it is.
    if (exit_code_ == kExitOk) exit_code_ = kExitWarnings;
    return;
  }
  Trace("Antwortdatei geschrieben: " + path);
}

void Wizard::RememberLog(Step n) {
  std::string folder;
  // Server work steps snapshot the server folder's log, and the client and removal steps the
  // client folder's. Other steps keep no snapshot.
  if (n == Step::CopyServer || n == Step::CopyService)
    folder = state_.ServerFolder();
  else if (n == Step::CopyFiles || n == Step::CopyFilesVerein || n == Step::CopyClient || n == Step::DoDeinstall)
    folder = state_.ClientFolder();
  if (folder.empty()) return;
  std::string path = base::PathWithBackslash(folder) + "install.log";
  // Only the first snapshot of a path is kept, so later steps cannot replace the content from
  // before the work.
  if (logs_before_.count(path)) return;
  std::string content;
  // A log that cannot be read is remembered as empty.
  if (!env_.ReadFile(path, &content)) content.clear();
  logs_before_[path] = content;
}

std::vector<std::string> Wizard::SummaryLines() {
  std::vector<std::string> lines;
  std::string steps;
  for (int step : steps_entered_) steps += (steps.empty() ? "" : " ") + std::to_string(step);
  lines.push_back("Programmschritte: " + (steps.empty() ? std::string("keine") : steps));
  for (const auto& [path, before] : logs_before_) {
    std::string now;
    // Unreadable now: an empty snapshot is reported as never created, and a non-empty one as
    // removed with the installation.
    if (!env_.ReadFile(path, &now)) {
      lines.push_back(path + ": " + (before.empty() ? "nicht angelegt" : "entfernt (die Installation wurde entfernt)"));
      continue;
    }
    if (now == before) {
      lines.push_back(path + ": unverändert");
      continue;
    }
    // A changed log is described only by the counts of its last run block.
    LogCounts c = CountLastBlock(now);
    lines.push_back(path + ": " + std::to_string(c.copied) + " Dateien installiert, " + std::to_string(c.shared) +
                    " gemeinsame Dateien, " + std::to_string(c.dirs) + " Ordner angelegt, " + std::to_string(c.links) +
                    " Verknüpfungen, " + std::to_string(c.reg) + " Registrierungswerte, " + std::to_string(c.servers) +
                    " Server registriert, " + std::to_string(c.deleted) + " Dateien und Verknüpfungen entfernt");
  }
  uint32_t ms = env_.TickCount() - start_tick_;
  char duration[32];
  // Seconds with one truncated decimal after a comma: 12345 ms gives "12,3 s".
  std::snprintf(duration, sizeof duration, "%u,%u s", ms / 1000, (ms % 1000) / 100);
  lines.push_back(std::string("Dauer: ") + duration);
  lines.push_back("Ergebnis: " + std::string(ExitCodeText(exit_code_)) + " (Exitcode " + std::to_string(exit_code_) +
                  ")");
  return lines;
}

void Wizard::WriteResultFile(const std::vector<std::string>& summary) {
  const std::string& path = state_.Switch.Result;
  if (path.empty()) return;
  const InstallState& s = state_;
  auto entered = [&](Step step) {
    return std::find(steps_entered_.begin(), steps_entered_.end(), StepNumber(step)) != steps_entered_.end();
  };
  std::vector<std::string> work;
  if (entered(Step::CopyServer)) work.push_back("server");
  if (entered(Step::CopyService)) work.push_back("service");
  if (entered(Step::CopyNetFiles)) work.push_back("update-database");
  if (entered(Step::CopyFiles)) work.push_back("single-user");
  if (entered(Step::CopyClient)) work.push_back("workstation");
  // A single-user repair has no step of its own; it is recognised by both step 41 and step 23
  // having been entered with RBReparieren checked.
  bool single_user_repair =
      entered(Step::SingleUserMaintenance) && entered(Step::CopyFiles) && s.form.Checked("RBReparieren");
  if (entered(Step::WorkstationRepaired) || single_user_repair) work.push_back("repair");
  if (entered(Step::DoDeinstall)) work.push_back("removal");
  std::vector<std::string> components;
  // Components are listed only when a single-user or workstation installation ran, and then only
  // the selected ones.
  bool installs = entered(Step::CopyFiles) || entered(Step::CopyClient);
  for (size_t i = 0; installs && i < s.Komps.size(); ++i)
    if (s.IsKompSelected(i)) components.push_back(s.Komps[i].KompName);
  // The server name is reported only when dm_ found a server; otherwise the field is an empty
  // string.
  std::string server = dm_.ServerFound ? dm_.settings().ServerName : "";
  uint32_t ms = env_.TickCount() - start_tick_;
  std::string kind = s.form.Checked("RBNetz") ? "network" : "single-user";
  std::string json = "{\n";
  // value is inserted as given, so text must already have passed through JsonString while numbers
  // go in bare. last leaves out the comma after the final field.
  auto field = [&](const char* name, const std::string& value, bool last = false) {
    json += "  " + JsonString(name) + ": " + value + (last ? "\n" : ",\n");
  };
  field("product", JsonString(s.Program.AppName));
  // The build number is appended after a dot: VersionText "11.2" and build 345 give "11.2.345".
  field("version", JsonString(s.VersionText + "." + std::to_string(s.Program.BuildProductVersion)));
  field("folder", JsonString(installs ? base::PathWithBackslash(s.ClientFolder()) : ""));
  field("serverFolder",
        JsonString(entered(Step::CopyServer) || entered(Step::CopyService) ? base::PathWithBackslash(s.ServerFolder())
                                                                           : ""));
  field("kind", JsonString(kind));
  field("work", JsonList(work));
  field("components", JsonList(components));
  field("server", JsonString(server));
  field("outcome", JsonString(ExitCodeWord(exit_code_)));
  field("outcomeText", JsonString(ExitCodeText(exit_code_)));
  field("exitCode", std::to_string(exit_code_));
  field("durationMs", std::to_string(ms));
  field("log", JsonString(state_.Switch.Log));
  field("answers", JsonString(state_.Switch.Answers));
  field("summary", JsonList(summary), true);
  json += "}\n";
  // A failed write is only traced; unlike in SaveAnswers, the exit code stays unchanged.
  if (!env_.WriteFile(path, json)) Trace("Fehler: die Ergebnisdatei " + path + " konnte nicht geschrieben werden");
}

}  // namespace qv::wizard
