// Fuzzes the script reader and the whole LoadInstallScript over an in-memory medium.
#include <cstddef>
#include <cstdint>
#include <string>

#include "wizard/model/script_reader.h"
#include "wizard/model/startup.h"
#include "wizard/model/wizard.h"
#include "wizard/tests/fake_env.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 64 * 1024) return 0;
  std::string text(reinterpret_cast<const char*>(data), size);
  qv::wizard::ScriptReader r;
  r.Parse(text);
  for (const std::string& k : r.SectionKeys("Komponents")) (void)r.ReadInteger(k, "FilesSize", 0);
  auto special = [](int) { return std::string("S\\"); };
  (void)qv::wizard::ResolveFolder(text, "B\\", special);
  (void)qv::wizard::ResolveFile("B\\", text, special);

  qv::wizard::testing::FakeEnv env;
  env.trace_on = true;                 // missing files do not end the start
  env.files["M\\Install.ins"] = text;  // taken as scrambled
  qv::wizard::testing::FakeView view;
  qv::wizard::testing::FakeWork work;
  qv::wizard::Wizard w(env, view, work);
  qv::wizard::StartupInfo info;
  info.ExeFolder = "M\\";
  w.FormCreate(info);
  w.FormDestroy();
  return 0;
}
