// Answer files of unattended runs ("/SaveAnswers=", "/Answers="): the choices of a wizard run, one key per
// choice, in a Windows-1252 INI file. Format, keys and an example: src/wizard/README.md, "Unattended runs".
//
// The keys belong to the notebook pages where the user makes the choice. A run that records takes each
// page's keys when Next is clicked on it; a run that replays sets them when the page is entered. Passwords
// are never part of the file (Secrets, below).
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/status.h"
#include "wizard/model/form.h"
#include "wizard/model/install_state.h"

namespace qv::wizard {

// Section of the file and the version this build writes and reads.
inline constexpr char kAnswersSection[] = "Antworten";
inline constexpr char kAnswersVersion[] = "1";

enum class AnswerKind {
  kChoice,      // one of a fixed list of words, each checking one radio button
  kFlag,        // "Ja" / "Nein": a check box
  kFolder,      // an absolute folder (drive or \\server\share); a folder edit
  kText,        // free text of one line; an edit
  kPort,        // 1..65535; a port of the server's transports (not a control)
  kComponents,  // component names ("KompName") separated by ","; the check marks of the component list
};

struct AnswerChoice {
  const char* word;     // value in the file
  const char* control;  // radio button it checks
};

struct AnswerKeyDef {
  const char* key;
  int page;  // notebook page where the choice is made
  AnswerKind kind;
  const char* control;  // edit or check box (kFolder, kText, kFlag); nullptr otherwise
  std::vector<AnswerChoice> choices;
  bool optional;  // a replay that reaches the page without it keeps the page's value
};

// Every key but "Version" and "Produkt", in the order a file is written.
const std::vector<AnswerKeyDef>& AnswerKeys();
const AnswerKeyDef* FindAnswerKey(std::string_view key);

// The keys and values of a file (UTF-8, key names as AnswerKeys spells them), in file order.
class AnswerFile {
 public:
  const std::string* Find(std::string_view key) const;
  bool Has(std::string_view key) const { return Find(key) != nullptr; }
  void Set(const std::string& key, const std::string& value);  // replaces or appends
  void Erase(std::string_view key);
  const std::vector<std::pair<std::string, std::string>>& values() const { return values_; }

 private:
  std::vector<std::pair<std::string, std::string>> values_;
};

// Code of every answer-file error (the message names the key or the line).
inline constexpr int kAnswersInvalid = 30501;

// Reads the bytes of an answer file: comments (';'), blank lines, the section [Antworten] and key=value
// lines. Refused, with a German message that names the key or the line: another section, a line outside
// the section or without "=", an unknown or repeated key, a value outside the key's domain, a missing or
// other "Version".
Result<AnswerFile> ParseAnswerFile(std::string_view ansi_bytes);
// The file's bytes (Windows-1252, CR LF) with a comment header; fails when a value does not fit Windows-1252.
Result<std::string> SerializeAnswerFile(const AnswerFile& file);

// Checks a parsed file against the loaded script before anything is done: the product, the component
// names, which keys the chosen road needs and which contradict each other, folders that cannot be made
// (can_make_folder) and the secrets the choices need. The message names the key.
struct AnswerSecrets {
  std::string service_password;  // account of the database service (page 24)
  std::string secure_key;        // password of the secured transport (page 25)
  bool has_service_password = false, has_secure_key = false;
};
Status CheckAnswers(const AnswerFile& file, const InstallState& state, const AnswerSecrets& secrets,
                    const std::function<bool(const std::string&)>& can_make_folder);

// The secrets file ("/Secrets="): Windows-1252 INI, section [Kennwoerter], keys "Dienstkennwort" and
// "Schluessel". Unknown keys are refused like in the answer file.
Result<AnswerSecrets> ParseSecretsFile(std::string_view ansi_bytes);

// The values of `page`'s keys as the form shows them (ports and components from the arguments).
void CapturePage(int page, const InstallState& state, int port, int secured_port, AnswerFile* out);

// Sets `page`'s controls from the file. Ports go to *port / *secured_port (unchanged when not given). A
// key that the page needs and the file lacks: error naming it, nothing set.
Status ApplyPage(int page, const AnswerFile& file, InstallState* state, int* port, int* secured_port);

// "Der Schlüssel "X" der Antwortdatei ..." — the start of every message about a key.
std::string AnswerKeyText(std::string_view key);

}  // namespace qv::wizard
