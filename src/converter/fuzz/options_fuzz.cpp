// Fuzzes the option parser with outside input: a parameter file's content and argument words.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "converter/basic_data_engine.h"
#include "converter/command_line.h"
#include "converter/range_values.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  using namespace qv::converter;
  std::string text(reinterpret_cast<const char*>(data), size);
  TNxiCommandLineParser p(2);
  RegisterConverterOptions(p);
  // As argument words: split at NUL bytes.
  std::vector<std::string> args;
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t end = text.find('\0', pos);
    if (end == std::string::npos) end = text.size();
    args.push_back(text.substr(pos, end - pos));
    pos = end + 1;
  }
  p.Parse(args);
  // As a parameter file.
  // One scratch file per process, removed when the process ends.
  static struct Scratch {
    std::string path =
        (std::filesystem::temp_directory_path() / ("konvido_fuzz_" + std::to_string(getpid()) + ".par")).string();
    ~Scratch() { std::remove(path.c_str()); }
  } scratch;
  const std::string& path = scratch.path;
  if (FILE* f = std::fopen(path.c_str(), "wb")) {
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    p.ResetValues();
    p.LoadParameterFile(path);
  }
  TNxiRangeValues v;
  ReadRangeOptions(p, v);
  SplitFields(p.GetValue("oi"), 9);
  StrToIntDef(p.GetValue("ob"), 1);
  return 0;
}
