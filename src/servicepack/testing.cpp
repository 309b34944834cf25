/*
 * Builds and inspects test media through the real table store and ZIP code. Archives and packs are
 * written as FileRecord tables whose Data blobs are zipped files. Sample .nx1 tables are created
 * in a work folder and handed back as bytes. The readers reopen an archive on its primary key and
 * return a row's unzipped file, one field, or a text dump of the whole medium. Zipping, unzipping
 * and dumping use a per-process folder under the system temp directory that is removed after each
 * call, so overlapping calls from two threads of one process would share it. ReadScript passes the
 * stored bytes through ScrambleLines once more before parsing, relying on the scrambling being its
 * own inverse.
 */
#include "servicepack/testing.h"

#include <algorithm>
#include <fstream>
#include <sstream>

#include <unistd.h>

#include "base/crc32.h"
#include "base/scramble.h"
#include "medium/medium.h"
#include "servicepack/servicepack.h"
#include "tablestore/tablestore.h"
#include "zip/zip.h"

namespace qv::servicepack::testing {
namespace {

namespace fs = std::filesystem;
namespace field = medium::field;
// One fixed timestamp serves both as the ZIP entry time and as every row's FileDate, so nothing
// written here depends on the clock.
constexpr std::uint32_t kDosTime = (46u << 25) | (12u << 21) | (1u << 16) | (12u << 11);  // 2026-12-01 12:00

// Copies the whole stream buffer; a file that cannot be opened gives an empty string.
std::string Slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}
// The stream is a temporary, so the file is truncated, written in binary and closed within this
// one statement.
void Spit(const fs::path& p, const std::string& bytes) { std::ofstream(p, std::ios::binary) << bytes; }

// Archive paths use backslashes only, e.g. "Daten\\Muster.nx1" gives "Muster.nx1"; a path without
// a backslash is returned whole, and forward slashes are not separators.
std::string Leaf(const std::string& rel) {
  std::size_t p = rel.find_last_of('\\');
  return p == std::string::npos ? rel : rel.substr(p + 1);
}

// The content is first written to a file named `name` in a temp folder and zipped from there, so
// the entry inside the archive is `name` without folders; a failed zip yields "", which then
// becomes the row's Data.
std::string Zip(const std::string& name, const std::string& content) {
  fs::path dir = fs::temp_directory_path() / ("qv_sp_zip_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  fs::path f = dir / name;
  Spit(f, content);
  auto z = zip::ZipFileToBytes(f.string(), name, kDosTime);
  fs::remove_all(dir);
  return z.ok() ? std::string(z->begin(), z->end()) : std::string();
}

// Extracts the single entry to a file named `name` and reads it back; on failure the status
// message is returned in angle brackets, so a failing comparison in a test shows the reason.
std::string Unzip(const std::string& name, const std::string& data) {
  fs::path dir = fs::temp_directory_path() / ("qv_sp_unzip_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  fs::path f = dir / name;
  Status s = zip::UnzipEntryFromBytes(data.data(), data.size(), f.string());
  std::string out = s.ok() ? Slurp(f) : "<" + s.message() + ">";
  fs::remove_all(dir);
  return out;
}

// The folder of `path` becomes the database and its extension without the dot becomes the table
// extension, e.g. ".../packs/SP1.KVP" gives folder packs, extension "KVP" and table SP1; the
// script row, if any, is written before `rows`.
Status WriteRows(const fs::path& path, const std::string& password, const std::string& script,
                 const std::vector<FileRow>& rows, const std::string& raw_script) {
  // `path` needs an extension, because substr(1) on an empty one throws std::out_of_range.
  auto db = ts::Database::OpenFolder(path.parent_path().string(), path.extension().string().substr(1));
  if (!db.ok()) return db.status();
  std::string stem = path.stem().string();
  if (Status s = db->CreateTable(stem, medium::FileRecordDictionary(), password); !s.ok()) return s;
  auto t = db->OpenTable(stem, {password, "", false});
  if (!t.ok()) return t.status();
  // Inserts and posts one row, stopping at the first setter that fails; FileSize and CRC describe
  // the unzipped content, while FileSizeZip is the size of the stored Data.
  auto add = [&](const std::string& komp, const std::string& rel, const std::string& version, bool nx,
                 const std::string& content, const std::string& data) {
    Status s = (*t)->Insert();
    if (s.ok()) s = (*t)->SetText(field::kKomponente, komp);
    if (s.ok()) s = (*t)->SetText(field::kRelPathFile, rel);
    if (s.ok()) s = (*t)->SetText(field::kVersion, version);
    if (s.ok()) s = (*t)->SetBool(field::kNxCrypt, nx);
    if (s.ok()) s = (*t)->SetInt(field::kFileDate, static_cast<std::int32_t>(kDosTime));
    if (s.ok()) s = (*t)->SetInt(field::kFileAttrib, 0x20);
    if (s.ok()) s = (*t)->SetInt(field::kFileSize, static_cast<std::int64_t>(content.size()));
    if (s.ok()) s = (*t)->SetInt(field::kFileSizeZip, static_cast<std::int64_t>(data.size()));
    if (s.ok()) s = (*t)->SetText(field::kCrc, std::to_string(base::Crc32Of(content)));
    if (s.ok()) s = (*t)->SetBlob(field::kData, data);
    if (s.ok()) s = (*t)->Post();
    return s;
  };
  // Raw script data takes precedence over `script`: it is stored without zipping, and its own
  // bytes also feed CRC and FileSize, so a test can build a pack whose script row cannot be
  // unzipped.
  if (!raw_script.empty()) {
    if (Status s = add("install", "Install.ins", "", false, raw_script, raw_script); !s.ok()) return s;
  } else if (!script.empty()) {
    // The scrambled text is what gets zipped and checksummed, the same form Install.ins has on the
    // medium.
    std::string scrambled = base::ScrambleLines(script);
    if (Status s = add("install", "Install.ins", "", false, scrambled, Zip("Install.ins", scrambled)); !s.ok())
      return s;
  }
  // Each file is zipped under its leaf name, and the first failing row ends the build with its
  // status.
  for (const FileRow& r : rows)
    if (Status s =
            add(r.komponente, r.rel_path_file, r.version, r.nx_crypt, r.content, Zip(Leaf(r.rel_path_file), r.content));
        !s.ok())
      return s;
  return Status::Ok();
}

// Nr is the unique primary key FF$PRIMARY (index 0, the default), and Name holds up to 40
// characters; only difference tables get the delete flag, and encryption is switched on only when
// a password is given.
ts::Dictionary SampleDictionary(bool diff, bool encrypted) {
  ts::Dictionary d;
  d.AddField("Nr", ts::FieldType::kInt32);
  d.AddField("Name", ts::FieldType::kShortString, 40);
  if (diff) d.AddField(kDeleteField, ts::FieldType::kBoolean);
  d.AddIndex("FF$PRIMARY", {"Nr"}, true);
  d.default_index = 0;
  if (encrypted) d.encryption_engine = ts::kDefaultEncryptionEngine;
  return d;
}

// Opens the table on FF$PRIMARY so that FindKey takes the key as (RelPathFile, Komponente), the
// order every caller here passes; nullptr when the folder or the table cannot be opened.
std::unique_ptr<ts::Table> OpenArchive(const fs::path& dat, const std::string& password) {
  auto db = ts::Database::OpenFolder(dat.parent_path().string(), "dat");
  if (!db.ok()) return nullptr;
  auto t = db->OpenTable(dat.stem().string(), {password, "FF$PRIMARY", true});
  return t.ok() ? std::move(*t) : nullptr;
}

}  // namespace

std::string ReadBytes(const fs::path& path) { return Slurp(path); }

// Keys are paths relative to `dir`, so two snapshots of one folder are equal exactly when the same
// files exist with the same bytes; directories, even empty ones, are not recorded.
std::map<std::string, std::string> Snapshot(const fs::path& dir) {
  std::map<std::string, std::string> out;
  for (auto& e : fs::recursive_directory_iterator(dir))
    if (e.is_regular_file()) out[fs::relative(e.path(), dir).string()] = Slurp(e.path());
  return out;
}

void WriteScript(const fs::path& path, const std::string& text) { Spit(path, base::ScrambleLines(text)); }

base::IniDocument ReadScript(const fs::path& path) {
  return base::IniDocument::ParseAnsi(base::ScrambleLines(Slurp(path)));
}

// Archive tables have no script row, so both script arguments are empty.
Status MakeArchive(const fs::path& path, const std::string& password, const std::vector<FileRow>& rows) {
  return WriteRows(path, password, "", rows, "");
}

Status MakePack(const fs::path& path, const std::string& password, const std::string& script,
                const std::vector<FileRow>& rows, const std::string& raw_script_data) {
  return WriteRows(path, password, script, rows, raw_script_data);
}

// Builds `<stem>.nx1` in `work`, then returns its bytes and deletes the file; any failure gives
// "".
static std::string MakeTable(const fs::path& work, const std::string& stem, const std::string& password, bool diff,
                             const std::vector<DiffRow>& rows) {
  fs::create_directories(work);
  auto db = ts::Database::OpenFolder(work.string(), "nx1");
  if (!db.ok()) return "";
  if (!db->CreateTable(stem, SampleDictionary(diff, !password.empty()), password).ok()) return "";
  {
    auto t = db->OpenTable(stem, {password, "", false});
    if (!t.ok()) return "";
    for (const DiffRow& r : rows) {
      Status s = (*t)->Insert();
      if (s.ok()) s = (*t)->SetInt("Nr", r.nr);
      if (s.ok()) s = (*t)->SetText("Name", r.name);
      // Only difference tables have the delete field, so it is set only for them.
      if (s.ok() && diff) s = (*t)->SetBool(kDeleteField, r.del);
      if (s.ok()) s = (*t)->Post();
      if (!s.ok()) return "";
    }
  }
  std::string bytes = Slurp(work / (stem + ".nx1"));
  fs::remove(work / (stem + ".nx1"));
  return bytes;
}

std::string MakeNx1(const fs::path& work, const std::string& stem, const std::string& password,
                    const std::vector<NxRow>& rows) {
  std::vector<DiffRow> d;
  for (const NxRow& r : rows) d.push_back({r.nr, r.name, false});
  return MakeTable(work, stem, password, false, d);
}

// The `_d` suffix and the missing password keep the difference file apart from the table it
// changes, even in a shared work folder.
std::string MakeDiff(const fs::path& work, const std::string& stem, const std::vector<DiffRow>& rows) {
  return MakeTable(work, stem + "_d", "", true, rows);
}

// Writes the bytes to `<stem>.nx1` and reads the rows in FF$PRIMARY order; if the table cannot be
// opened, a single row with Nr -1 carrying the error text is returned, so a test comparison prints
// the cause.
std::vector<NxRow> ReadNx1(const fs::path& work, const std::string& stem, const std::string& password,
                           const std::string& bytes) {
  fs::create_directories(work);
  Spit(work / (stem + ".nx1"), bytes);
  std::vector<NxRow> out;
  {
    auto db = ts::Database::OpenFolder(work.string(), "nx1");
    if (!db.ok()) return out;
    auto t = db->OpenTable(stem, {password, "FF$PRIMARY", true});
    if (!t.ok()) return {{-1, t.status().message()}};
    // The loop also stops at the first failing move, returning the rows read so far.
    for (Status s = (*t)->First(); s.ok() && !(*t)->eof(); s = (*t)->Next())
      out.push_back({static_cast<int>(*(*t)->GetInt("Nr")), *(*t)->GetText("Name")});
  }
  fs::remove(work / (stem + ".nx1"));
  return out;
}

// Each failing step returns its own bracketed marker, so a mismatch shows whether the table, the
// row or the data was missing.
std::string FileOf(const fs::path& dat, const std::string& password, const std::string& komponente,
                   const std::string& rel) {
  auto t = OpenArchive(dat, password);
  if (!t) return "<no table>";
  auto f = t->FindKey({ts::Value::Text(rel), ts::Value::Text(komponente)});
  if (!f.ok() || !*f) return "<no row>";
  auto data = t->GetBlob(field::kData);
  return data.ok() ? Unzip(Leaf(rel), *data) : "<no data>";
}

std::string FieldOf(const fs::path& dat, const std::string& password, const std::string& komponente,
                    const std::string& rel, const std::string& name) {
  auto t = OpenArchive(dat, password);
  if (!t) return "<no table>";
  auto f = t->FindKey({ts::Value::Text(rel), ts::Value::Text(komponente)});
  if (!f.ok() || !*f) return "<no row>";
  // Any field is read as text, so tests can compare numbers such as FileSize against
  // std::to_string.
  auto v = t->GetText(name);
  return v.ok() ? *v : "<" + v.status().message() + ">";
}

bool HasRow(const fs::path& dat, const std::string& password, const std::string& komponente, const std::string& rel) {
  auto t = OpenArchive(dat, password);
  if (!t) return false;
  auto f = t->FindKey({ts::Value::Text(rel), ts::Value::Text(komponente)});
  return f.ok() && *f;
}

// Only .dat files directly in the medium are listed, sorted by name, so the text does not depend
// on directory order.
std::string DumpMedium(const fs::path& medium, const std::string& password) {
  std::vector<fs::path> tables;
  for (auto& e : fs::directory_iterator(medium))
    if (e.is_regular_file() && e.path().extension() == ".dat") tables.push_back(e.path());
  std::sort(tables.begin(), tables.end());
  std::string out;
  for (const fs::path& dat : tables) {
    out += "table " + dat.filename().string() + "\n";
    auto t = OpenArchive(dat, password);
    if (!t) {
      out += "  <unreadable>\n";
      continue;
    }
    for (Status s = t->First(); s.ok() && !t->eof(); s = t->Next()) {
      std::string rel = *t->GetText(field::kRelPathFile);
      // A row is treated as a table file by the ".nx1" suffix of its path; the comparison needs
      // more than 4 characters, so a bare ".nx1" does not count.
      bool nx1 = rel.size() > 4 && rel.substr(rel.size() - 4) == ".nx1";
      for (const ts::FieldDef& f : t->dictionary().fields) {
        if (f.name == field::kData) continue;
        // CRC and both sizes are derived from the varying encrypted bytes, so for table files they
        // are left out along with Data.
        if (nx1 && (f.name == field::kCrc || f.name == field::kFileSizeZip || f.name == field::kFileSize)) continue;
        out += "  " + f.name + "=" + *t->GetText(f.name) + "\n";
      }
      std::string content = Unzip(Leaf(rel), *t->GetBlob(field::kData));
      if (nx1) {
        // The stem is the leaf without ".nx1", e.g. "Daten\\Muster.nx1" gives "Muster", the name
        // ReadNx1 opens.
        std::string stem = Leaf(rel).substr(0, Leaf(rel).size() - 4);
        const fs::path work = fs::temp_directory_path() / ("qv_sp_dump_" + std::to_string(::getpid()));
        for (const NxRow& r : ReadNx1(work, stem, password, content))
          out += "  row " + std::to_string(r.nr) + " " + r.name + "\n";
        // The error_code overload keeps a failed clean-up from throwing in the middle of the dump.
        std::error_code ec;
        fs::remove_all(work, ec);
      } else {
        out += "  Data=" + content + "\n";
      }
    }
  }
  return out;
}

}  // namespace qv::servicepack::testing
