// Test support: small installation media, service packs and table files built from plain values.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "base/ini.h"
#include "base/status.h"

namespace qv::servicepack::testing {

// One row of an archive table or a pack: the file `content` zipped into "Data".
struct FileRow {
  std::string komponente, rel_path_file, content, version;
  bool nx_crypt = false;
};

// A row of the sample table file (fields Nr, Name; primary key Nr) and of its difference table.
struct NxRow {
  int nr = 0;
  std::string name;
  bool operator==(const NxRow& o) const { return nr == o.nr && name == o.name; }
};
struct DiffRow {
  int nr = 0;
  std::string name;
  bool del = false;
};

// The bytes of a file ("" when it cannot be read).
std::string ReadBytes(const std::filesystem::path& path);
// Every file below `dir` (relative path) with its bytes.
std::map<std::string, std::string> Snapshot(const std::filesystem::path& dir);

// Writes `text` (ANSI, lines) scrambled as Install.ins is.
void WriteScript(const std::filesystem::path& path, const std::string& text);
base::IniDocument ReadScript(const std::filesystem::path& path);

// An archive table (FileRecord layout) at `path` ("<folder>/<name>.dat"), replacing it.
Status MakeArchive(const std::filesystem::path& path, const std::string& password, const std::vector<FileRow>& rows);
// A service pack at `path` ("<folder>/<name>.KVP"): the script row "install" (the scrambled `script`,
// zipped as Install.ins; none when `script` and `raw_script_data` are empty; `raw_script_data` is stored
// as "Data" unzipped) followed by `rows`.
Status MakePack(const std::filesystem::path& path, const std::string& password, const std::string& script,
                const std::vector<FileRow>& rows, const std::string& raw_script_data = "");

// The bytes of a sample table file `<stem>.nx1` (encrypted with `password`), built in `work`.
std::string MakeNx1(const std::filesystem::path& work, const std::string& stem, const std::string& password,
                    const std::vector<NxRow>& rows);
// The bytes of a difference table for the sample table (no password).
std::string MakeDiff(const std::filesystem::path& work, const std::string& stem, const std::vector<DiffRow>& rows);
// The rows of sample table file bytes, by Nr.
std::vector<NxRow> ReadNx1(const std::filesystem::path& work, const std::string& stem, const std::string& password,
                           const std::string& bytes);

// Reading archive tables: the unzipped "Data" / a field as text / whether the row exists.
std::string FileOf(const std::filesystem::path& dat, const std::string& password, const std::string& komponente,
                   const std::string& rel);
std::string FieldOf(const std::filesystem::path& dat, const std::string& password, const std::string& komponente,
                    const std::string& rel, const std::string& field);
bool HasRow(const std::filesystem::path& dat, const std::string& password, const std::string& komponente,
            const std::string& rel);

// Every archive table of a medium as text: rows with their fields and unzipped files; table files
// (".nx1") by their rows, as their encrypted bytes differ from build to build.
std::string DumpMedium(const std::filesystem::path& medium, const std::string& password);

}  // namespace qv::servicepack::testing
