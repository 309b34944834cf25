// Feeds arbitrary bytes as a "Data" blob to the extraction and the listing.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "zip/zip.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string dir = [] {
    auto d = std::filesystem::temp_directory_path() / ("qv_zip_fuzz_" + std::to_string(::getpid()));
    std::filesystem::create_directories(d);
    return d.string();
  }();
  (void)qv::zip::ListEntries(data, size);
  const std::string target = dir + "/a.txt";
  (void)qv::zip::UnzipEntryFromBytes(data, size, target);
  std::error_code ec;
  std::filesystem::remove(target, ec);
  return 0;
}
