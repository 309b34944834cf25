/*
 * Support code for the table store tests. TempDir gives each test its own folder and deletes it
 * afterwards. FileRecordDictionary builds the shared archive-table layout, and FileRecordRows
 * reads such a table back through its primary index into comparable strings. ReadFile and
 * WriteFile move raw bytes between files and strings.
 */
#include "tablestore/tests/test_util.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

namespace fs = std::filesystem;

namespace qv::ts::test {

// The random part is seeded from the clock and combined with a process-wide counter. This keeps
// two folders created in one process apart even if the seed repeats. create_directories throws on
// failure.
TempDir::TempDir() {
  static std::atomic<int> counter{0};
  std::mt19937_64 rng(static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()));
  fs::path p =
      fs::temp_directory_path() / ("qvts-" + std::to_string(rng() % 1000000000) + "-" + std::to_string(counter++));
  fs::create_directories(p);
  path_ = p.u8string();
}

// The error_code overload keeps the destructor from throwing, so leftover files simply stay.
TempDir::~TempDir() {
  std::error_code ec;
  fs::remove_all(fs::u8path(path_), ec);
}

std::string TempDir::File(const std::string& name) const { return (fs::u8path(path_) / fs::u8path(name)).u8string(); }

Dictionary FileRecordDictionary() {
  Dictionary d;
  d.AddField("RelPathFile", FieldType::kNullString, 255);
  d.AddField("Komponente", FieldType::kNullString, 50);
  d.AddField("Version", FieldType::kNullString, 20);
  d.AddField("SharedFile", FieldType::kBoolean);
  d.AddField("NxCrypt", FieldType::kBoolean);
  d.AddField("FileDate", FieldType::kInt32);
  d.AddField("FileAttrib", FieldType::kInt32);
  d.AddField("FileSize", FieldType::kInt32);
  d.AddField("FileSizeZip", FieldType::kInt32);
  d.AddField("CRC", FieldType::kNullString, 10);
  d.AddField("Data", FieldType::kBlob);
  d.AddIndex("FF$PRIMARY", {"RelPathFile", "Komponente"}, true, true, 0x0407);
  d.AddIndex("IdxKomponente", {"Komponente"}, false, true, 0x0407);
  // Index 1 is the second index added, "IdxKomponente".
  d.default_index = 1;
  return d;
}

std::vector<std::string> FileRecordRows(Database& db, const std::string& table, const std::string& password,
                                        Status* err) {
  std::vector<std::string> out;
  *err = Status::Ok();
  // Opening through "FF$PRIMARY" fixes the order in which rows are returned.
  auto t = db.OpenTable(table, {password, "FF$PRIMARY"});
  if (!t.ok()) {
    *err = t.status();
    return out;
  }
  Table& r = **t;
  // Each step's status is checked in the body. On error, the rows gathered so far are returned
  // together with that status.
  for (Status s = r.First(); !r.eof(); s = r.Next()) {
    if (!s.ok()) {
      *err = s;
      return out;
    }
    std::string data = "<null>";
    if (!*r.IsNull("Data")) {
      auto b = r.GetBlob("Data");
      if (!b.ok()) {
        *err = b.status();
        return out;
      }
      data = *b;
    }
    out.push_back(*r.GetText("RelPathFile") + "|" + *r.GetText("Version") + "|" + data);
  }
  return out;
}

// Binary mode keeps bytes unchanged. A file that cannot be opened yields an empty string rather
// than an error.
std::string ReadFile(const std::string& path) {
  std::ifstream f(fs::u8path(path), std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// trunc replaces any old content, which lets the tool test shrink a table file in place.
void WriteFile(const std::string& path, const std::string& content) {
  std::ofstream f(fs::u8path(path), std::ios::binary | std::ios::trunc);
  f << content;
}

}  // namespace qv::ts::test
