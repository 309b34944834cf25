// Feeds arbitrary "LINK.DAT" / settings text through the INI reader, the section eraser and the path
// shortener: no crash, no hang, and erasing a section leaves no key of it behind.
#include <cstddef>
#include <cstdint>
#include <string>

#include "setupwork/setupwork.h"
#include "setupwork/util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  qv::setupwork::IniText ini(text);
  (void)ini.Get("Links", "count");
  (void)ini.Get("LinksToDelete", "LinkName1");
  std::string erased = qv::setupwork::EraseIniSection(text, "Links");
  qv::setupwork::IniText after(erased);
  if (after.HasKey("Links", "count")) __builtin_trap();
  (void)qv::setupwork::MinimizeName(text.substr(0, 300), [](const std::string& s) { return s.size() <= 20; });
  return 0;
}
