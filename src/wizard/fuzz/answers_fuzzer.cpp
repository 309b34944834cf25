// Fuzzes the answer file and the secrets file (written by hand and by other tools): either refused with a
// message, or accepted; an accepted file written back must read back to the same values, and checking it
// against a script and applying it to every page must not fail other than with a message.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "wizard/model/answers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 64 * 1024) return 0;
  std::string bytes(reinterpret_cast<const char*>(data), size);
  using namespace qv::wizard;

  auto secrets = ParseSecretsFile(bytes);
  if (!secrets.ok() && secrets.status().message().empty()) std::abort();

  auto file = ParseAnswerFile(bytes);
  if (!file.ok()) {
    if (file.status().code() != kAnswersInvalid || file.status().message().empty()) std::abort();
    return 0;
  }
  auto written = SerializeAnswerFile(*file);
  if (written.ok()) {
    auto back = ParseAnswerFile(*written);
    if (!back.ok() || back->values().size() != file->values().size()) std::abort();
    for (const auto& kv : file->values()) {
      const std::string* v = back->Find(kv.first);
      if (!v || *v != kv.second) std::abort();
    }
  }
  InstallState state;
  state.Program.AppName = "Demo";
  state.Komps.push_back(KompItem{"KompA", "Basis", "Basisdateien", false, true, true, true});
  AnswerSecrets none;
  qv::Status s = CheckAnswers(*file, state, none, [](const std::string& f) { return f.size() % 2 == 0; });
  if (!s.ok() && s.message().empty()) std::abort();
  for (int page = 0; page <= 25; ++page) {
    int port = 0, secured = 0;
    qv::Status a = ApplyPage(page, *file, &state, &port, &secured);
    if (!a.ok() && a.message().empty()) std::abort();
    AnswerFile captured;
    CapturePage(page, state, port, secured, &captured);
  }
  return 0;
}
