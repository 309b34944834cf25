/*
 * Builds inputs for the update-database tests. MakeArchive creates an archive table in the medium
 * folder and writes one row per source file inside a single transaction; each file that is not
 * deleted is written to the work folder, zipped there and stored as "Data". NoiseBytes gives
 * repeatable content that barely compresses, and LinkTo turns a test server into a link that
 * counts its calls.
 */
#include "updatedb/tests/fill_fixture.h"

#include <filesystem>

#include "medium/medium.h"
#include "tablestore/tests/test_util.h"
#include "zip/zip.h"

namespace qv::updatedb::test {

namespace fs = std::filesystem;

Status MakeArchive(const std::string& medium_folder, const std::string& work_folder, const std::string& table,
                   const std::vector<SourceFile>& files) {
  auto db = ts::Database::OpenFolder(medium_folder, "dat");
  if (!db.ok()) return db.status();
  Status s = db->CreateTable(table, medium::FileRecordDictionary(), kPassword);
  if (!s.ok()) return s;
  auto t = db->OpenTable(table, {kPassword, "FF$PRIMARY"});
  if (!t.ok()) return t.status();
  s = db->StartTransaction();
  // The loop ends at the first failing step, and s keeps that error.
  for (size_t i = 0; s.ok() && i < files.size(); ++i) {
    const SourceFile& f = files[i];
    std::string name = fs::u8path(f.rel_path).filename().u8string();
    std::string path = (fs::u8path(work_folder) / fs::u8path(name)).u8string();
    std::string zip_path = path + ".zip";
    s = (*t)->Insert();
    if (s.ok()) s = (*t)->SetText("RelPathFile", f.rel_path);
    if (s.ok()) s = (*t)->SetText("Komponente", f.komponente);
    if (s.ok()) s = (*t)->SetText("Version", f.version);
    if (s.ok()) s = (*t)->SetInt("FileSize", static_cast<int64_t>(f.content.size()));
    if (s.ok()) s = (*t)->SetInt("FileDate", 0x5A2B6C3D);
    if (s.ok()) s = (*t)->SetText("CRC", std::to_string(1000 + i));
    // Deleted rows get no file, no "FileSizeZip" and no "Data".
    if (s.ok() && f.version != medium::kDeletedVersion) {
      ts::test::WriteFile(path, f.content);
      s = zip::ZipFileToFile(path, zip_path);
      if (s.ok()) s = (*t)->SetInt("FileSizeZip", static_cast<int64_t>(fs::file_size(fs::u8path(zip_path))));
      if (s.ok()) s = (*t)->WriteBlobFromFile("Data", zip_path);
      std::error_code ec;
      // Removal errors land in ec, so a leftover temporary file never fails the archive.
      fs::remove(fs::u8path(path), ec);
      fs::remove(fs::u8path(zip_path), ec);
    }
    if (s.ok()) s = (*t)->Post();
  }
  Status c = s.ok() ? db->Commit() : db->Rollback();
  // A row error wins over the rollback's own status.
  return s.ok() ? c : s;
}

std::string NoiseBytes(size_t n, uint32_t seed) {
  std::string out(n, '\0');
  // The +1 keeps seed 0 from starting the xorshift at zero, where it would stay.
  uint32_t x = seed * 2654435761u + 1;
  for (auto& c : out) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x);
  }
  return out;
}

ServerLink LinkTo(dbserver::test::TestServer* server, int* calls) {
  return [server, calls](bool) -> Result<ts::RemoteSession> {
    if (calls) ++*calls;
    // Checked on every call, so stopping the server later makes the next call fail.
    if (!server || !server->server()) return Status(ts::kServerNotFound, "kein Server");
    return ts::RemoteSession::Connect(server->Address());
  };
}

}  // namespace qv::updatedb::test
