// Fuzz target: table files, dictionary texts and cipher headers from outside. Byte 0 chooses the input
// kind: even = a whole table file (opened, scanned, BLOBs read, checked; an encrypted one with the password
// of the seed "seed-encrypted-table" when its header asks for few iterations), 3 mod 4 = the cipher header
// of an encrypted table, other odd values = a stored dictionary text.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "tablestore/check.h"
#include "tablestore/cipher.h"
#include "tablestore/dict_codec.h"
#include "tablestore/tablestore.h"

namespace fs = std::filesystem;
using namespace qv::ts;

namespace {

const std::string& Folder() {
  static const std::string dir = [] {
    fs::path p = fs::temp_directory_path() / ("qvts-fuzz-" + std::to_string(static_cast<long>(::getpid())));
    fs::create_directories(p);
    return p.string();
  }();
  return dir;
}

void FuzzTableFile(const uint8_t* data, size_t size) {
  std::string path = Folder() + "/t.nx1";
  std::remove((path + "-journal").c_str());
  {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  // The seed's password, where the key derivation stays cheap enough for fuzzing.
  std::string password;
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  if (internal::LooksEncrypted(bytes)) {
    auto h = internal::ParseCipherHeader(bytes, "t");
    if (h.ok() && h->iterations <= 20000) password = "fixture-password";
  }
  auto db = Database::OpenFolder(Folder(), "nx1");
  if (!db.ok()) return;
  auto t = db->OpenTable("t", {password, "", true});
  if (t.ok()) {
    Table& tab = **t;
    const Dictionary& d = tab.dictionary();
    int rows = 0;
    for (qv::Status s = tab.First(); s.ok() && !tab.eof() && rows < 200; s = tab.Next(), ++rows) {
      for (size_t i = 0; i < d.fields.size(); ++i) {
        if (IsBlobType(d.fields[i].type)) {
          auto r = tab.OpenBlobReader(d.fields[i].name);
          if (!r.ok()) continue;
          char buf[4096];
          for (int k = 0; k < 64; ++k) {
            auto n = (*r)->Read(buf, sizeof buf);
            if (!n.ok() || *n == 0) break;
          }
        } else {
          (void)tab.GetText(d.fields[i].name);
        }
      }
    }
    int passed = 0;  // the one-pass read, BLOB contents included
    (void)tab.ForEachRecord([&](const std::vector<Value>&) { return ++passed < 200; });
    if (!d.indexes.empty() && !d.indexes[0].keys.empty()) {
      (void)tab.SetIndex(d.indexes[0].name);
      (void)tab.FindKey({Value::Text("a")});
      (void)tab.SetRange({{Value::Text("a")}, {Value::Text("z")}, false, true});
      (void)tab.RecordCount();
      (void)tab.Last();
      (void)tab.Prior();
    }
  }
  std::vector<std::string> problems;
  (void)CheckTableFile(path, password, &problems);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  if (data[0] % 4 == 3) {
    std::string_view header(reinterpret_cast<const char*>(data + 1), size - 1);
    auto h = internal::ParseCipherHeader(header, "t");
    if (h.ok() && h->iterations <= 1000) (void)internal::UnlockFile(*h, "fixture-password", "t");
    return 0;
  }
  if (data[0] % 2 == 1) {
    auto d = internal::DecodeDictionary(std::string(reinterpret_cast<const char*>(data + 1), size - 1));
    if (d.ok()) (void)internal::EncodeDictionary(*d);
    return 0;
  }
  FuzzTableFile(data + 1, size - 1);
  return 0;
}
