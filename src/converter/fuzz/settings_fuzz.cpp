// Fuzzes the reading of the user settings: whatever the registry holds under the converter's key (the
// "Window" text, numbers of any value, remembered server names) gives settings that can be written back
// and read again unchanged.
#include <cstdint>
#include <cstring>
#include <string>

#include "converter/importer_settings.h"
#include "platform/fake/fake_platform.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  using namespace qv::converter;
  using qv::platform::RegRoot;
  std::string text(reinterpret_cast<const char*>(data), size);
  qv::platform::FakePlatform reg;
  const std::string options = std::string(kImporterSettingsKey) + "\\Options";
  const std::string servers = std::string(kImporterSettingsKey) + "\\Registered Servers";
  // The first eight bytes are two numbers, the rest the window text and a server name.
  std::uint32_t numbers[2] = {0, 0};
  std::memcpy(numbers, data, size < sizeof numbers ? size : sizeof numbers);
  reg.RegWriteDword(RegRoot::kCurrentUser, options, "WindowState", numbers[0]);
  reg.RegWriteDword(RegRoot::kCurrentUser, options, "Splitter", numbers[1]);
  std::string rest = size > sizeof numbers ? text.substr(sizeof numbers) : std::string();
  size_t split = rest.find('\n');
  reg.RegWriteString(RegRoot::kCurrentUser, options, "Window", rest.substr(0, split));
  if (split != std::string::npos && !rest.substr(split + 1).empty())
    reg.RegEnsureKey(RegRoot::kCurrentUser, servers + "\\" + rest.substr(split + 1));

  TnxIConfig first;
  first.LoadSettings(reg);
  if (first.WindowState == wsMinimized) __builtin_trap();  // a minimized window never comes back minimized
  first.SaveSettings(reg);
  TnxIConfig second;
  second.LoadSettings(reg);
  if (second.WindowLeft != first.WindowLeft || second.WindowTop != first.WindowTop ||
      second.WindowRight != first.WindowRight || second.WindowBottom != first.WindowBottom ||
      second.WindowState != first.WindowState || second.Splitter != first.Splitter)
    __builtin_trap();
  return 0;
}
