// Feeds arbitrary bytes as a dropped ".KVP" file to ApplyServicePack against a small medium: whatever
// the bytes are, the apply either succeeds or leaves the medium exactly as it was.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include <unistd.h>

#include "servicepack/servicepack.h"
#include "servicepack/testing.h"

namespace {

namespace fs = std::filesystem;
namespace sp = qv::servicepack;
constexpr char kPw[] = "Geheim-Tabellen1";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const fs::path root = fs::temp_directory_path() / ("qv_sp_fuzz_" + std::to_string(::getpid()));
  static const fs::path medium = root / "medium";
  static const fs::path pristine = root / "pristine";
  static const std::map<std::string, std::string> before = [] {
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(root, ec);
    });
    fs::create_directories(pristine);
    sp::testing::WriteScript(pristine / "Install.ins",
                             "[Program]\r\nMajorProductVersion=1\r\nBuildProductVersion=37\r\n");
    std::string table = sp::testing::MakeNx1(root / "work", "Muster", kPw, {{1, "eins"}, {2, "zwei"}});
    if (!sp::testing::MakeArchive(pristine / "Install.dat", kPw,
                                  {{"Std", "a.txt", "alt a", "1"}, {"Std", "Daten\\Muster.nx1", table, "1", true}})
             .ok())
      std::abort();
    return sp::testing::Snapshot(pristine);
  }();
  fs::remove_all(medium);
  fs::copy(pristine, medium, fs::copy_options::recursive);
  const fs::path pack = root / "SP.KVP";
  std::ofstream(pack, std::ios::binary).write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  sp::ApplyOptions o;
  o.source_folder = medium.string();
  o.table_password = kPw;
  qv::Status s = sp::ApplyServicePack(pack.string(), o);
  if (!s.ok()) {
    if (s.message().empty() || sp::testing::Snapshot(medium) != before) std::abort();
  }
  return 0;
}
