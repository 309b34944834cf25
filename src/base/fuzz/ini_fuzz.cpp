// INI text, line-scrambled scripts and command lines: parsing never crashes, and a document survives a round trip.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "base/ini.h"
#include "base/scramble.h"
#include "base/text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  // As a command line.
  for (const std::string& p : qv::base::SplitParams(text)) {
    if (p.size() > 4096) std::abort();
  }
  // As a scrambled script: unscramble, parse, read everything.
  std::string plain = qv::base::ScrambleLines(text);
  if (qv::base::ScrambleLines(plain) != text) std::abort();
  qv::base::IniDocument doc = qv::base::IniDocument::ParseAnsi(plain);
  for (const std::string& s : doc.Sections()) {
    for (const std::string& k : doc.Keys(s)) (void)doc.ReadInteger(s, k, 0);
  }
  doc.WriteString("Program", "AppName", "x");
  qv::base::IniDocument again = qv::base::IniDocument::Parse(doc.Serialize());
  if (again.ReadString("Program", "AppName", "") != "x") std::abort();
  return 0;
}
