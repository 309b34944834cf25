// Test and benchmark fixture: an installation source folder with archive tables whose rows carry real ZIP
// archives of generated files, and a link to a real server on loopback.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/status.h"
#include "dbserver/testing/test_server.h"
#include "updatedb/updatedb.h"

namespace qv::updatedb::test {

inline constexpr char kPassword[] = "Tabellenkennwort";

struct SourceFile {
  std::string rel_path;    // "RelPathFile"
  std::string komponente;  // "Komponente"
  std::string version;     // "Version"
  std::string content;     // the file's bytes ("" with version "zzz - deleted": no "Data")
};

// Creates (replaces) the archive table `table`.dat in medium_folder with one row per file; each "Data" is
// a ZIP archive of the content made in work_folder.
Status MakeArchive(const std::string& medium_folder, const std::string& work_folder, const std::string& table,
                   const std::vector<SourceFile>& files);

// Deterministic bytes that deflate cannot shrink much.
std::string NoiseBytes(size_t n, uint32_t seed);

// A link to the test server (a stopped or missing server gives kServerNotFound).
ServerLink LinkTo(dbserver::test::TestServer* server, int* calls = nullptr);

}  // namespace qv::updatedb::test
