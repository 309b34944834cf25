// Fuzz target for everything the server reads from the network: the input is a byte stream of frames; the
// first frame goes to the handshake decoder, the rest to a session on a scratch database folder (with one
// table "T" to work on). The whole input is also tried as a discovery answer.
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "dbserver/session_handler.h"
#include "remote/wire.h"
#include "tablestore/tablestore.h"

namespace {

const qv::dbserver::ServerSettings& Settings() {
  static qv::dbserver::ServerSettings* s = [] {
    static std::filesystem::path dir =
        std::filesystem::temp_directory_path() /
        ("qvdbfuzz-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    std::filesystem::create_directories(dir);
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(dir, ec);
    });
    auto* settings = new qv::dbserver::ServerSettings();
    settings->aliases.emplace_back("QrvDB", dir.u8string());
    settings->max_frame = 1 << 16;
    return settings;
  }();
  return *s;
}

// Creates "T" when an earlier input deleted it (or on the first run); its rows may stay from earlier inputs.
void EnsureTable() {
  auto db = qv::ts::Database::OpenFolder(Settings().aliases[0].second, "nx1");
  if (!db.ok() || db->TableExists("T")) return;
  qv::ts::Dictionary d;
  d.AddField("Name", qv::ts::FieldType::kNullString, 20);
  d.AddField("Nr", qv::ts::FieldType::kInt32);
  d.AddField("Data", qv::ts::FieldType::kBlob);
  d.AddIndex("ByName", {"Name"}, true, true, 0x0407);
  db->CreateTable("T", d);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  qv::wire::DecodeDiscoveryAnswer(input);
  std::vector<std::string> frames;
  auto used = qv::wire::SplitFrames(input, Settings().max_frame, &frames);
  if (!used.ok() || frames.empty()) return 0;
  qv::wire::HelloAnswer answer;
  qv::wire::DecodeHello(frames[0]);
  qv::wire::DecodeHelloAnswer(frames[0], &answer);
  EnsureTable();
  qv::dbserver::SessionHandler handler(Settings());
  for (size_t i = 1; i < frames.size(); ++i) {
    bool fatal = false;
    handler.Handle(frames[i], &fatal);
    if (fatal) break;
  }
  return 0;
}
