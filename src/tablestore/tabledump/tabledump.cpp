// tabledump: looks into table files of the table store.
//
//   tabledump dict  FILE                              the data dictionary
//   tabledump csv   FILE [--index NAME]               all rows as CSV (UTF-8; BLOBs as "<n bytes>")
//   tabledump blobs FILE FIELD OUTDIR [--name-field F] one file per row with the BLOB's content
//   tabledump check FILE                              SQLite structure and dictionary consistency
//
// A table password is read from the file named by --password-file or from the environment variable
// QV_TABLE_PASSWORD (never from the command line, where other users could see it).
// Exit codes: 0 success, 1 error or problems found, 2 wrong usage.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tablestore/check.h"
#include "tablestore/tablestore.h"
#include "tablestore/tabledump/args.h"

namespace fs = std::filesystem;
using namespace qv::ts;

namespace {

// Prints the German usage text to stderr and yields exit code 2, so callers can return its result
// directly.
int Usage() {
  std::fprintf(stderr,
               "Aufruf: tabledump dict|csv|blobs|check TABELLENDATEI [Optionen]\n"
               "  dict  DATEI                          Datenwörterbuch ausgeben\n"
               "  csv   DATEI [--index NAME]           Datensätze als CSV ausgeben\n"
               "  blobs DATEI FELD ZIELORDNER [--name-field FELD]  BLOBs als Dateien speichern\n"
               "  check DATEI                          Datei prüfen\n"
               "Passwort: --password-file DATEI oder Umgebungsvariable QV_TABLE_PASSWORD\n");
  return 2;
}

// Reports a failed Status on stderr and yields exit code 1.
int Fail(const qv::Status& s) {
  std::fprintf(stderr, "Fehler: %s\n", s.ToString().c_str());
  return 1;
}

// Quotes a cell only when it holds a comma, quote or line break, doubling each inner quote: a"b
// becomes "a""b".
std::string Csv(const std::string& s) {
  if (s.find_first_of(",\"\r\n") == std::string::npos) return s;
  std::string r = "\"";
  for (char c : s) {
    if (c == '"') r += '"';
    r += c;
  }
  return r + "\"";
}

// A file name from a field value that stays inside the output folder.
std::string SafeName(const std::string& s) {
  // Control characters and characters reserved in Windows file names, both slashes included,
  // become '_', so "a/b" gives "a_b"; an empty name, "." or ".." gets a leading '_' so it never
  // names the folder itself or its parent.
  std::string r;
  for (unsigned char c : s)
    r += (c < 0x20 || std::string("\\/:*?\"<>|").find(static_cast<char>(c)) != std::string::npos)
             ? '_'
             : static_cast<char>(c);
  if (r.empty() || r == "." || r == "..") r = "_" + r;
  return r;
}

// An open database folder together with the table name taken from the file's stem.
struct Opened {
  Database db;
  std::string table;
};

// Splits the path so that "data/Kunden.nx1" opens folder "data" with extension "nx1" and table
// "Kunden"; a path without a folder uses the current one.
qv::Result<Opened> OpenFile(const std::string& file) {
  fs::path p = fs::u8path(file);
  std::string ext = p.extension().u8string();
  // extension() includes the dot, so at least one character must follow it.
  if (ext.size() < 2)
    return qv::Result<Opened>::Error(kInvalidArgument, "Tabellendatei braucht eine Dateiendung: " + file);
  std::string folder = p.has_parent_path() ? p.parent_path().u8string() : ".";
  auto db = Database::OpenFolder(folder, ext.substr(1));
  if (!db.ok()) return db.status();
  Opened o{*db, p.stem().u8string()};
  // The folder opening alone does not stand for the table, so a missing table is reported here as
  // kTableNotFound.
  if (!o.db.TableExists(o.table)) return qv::Result<Opened>::Error(kTableNotFound, "Datei nicht gefunden: " + file);
  return o;
}

// Renders the name followed by flag words; a nonzero locale prints as four hex digits, e.g. 1031
// as locale=0x0407.
std::string KeyText(const KeyField& k) {
  std::string s = k.field;
  if (k.descending) s += " desc";
  if (k.ignore_case) s += " ignorecase";
  if (k.locale.locale) {
    char buf[32];
    std::snprintf(buf, sizeof buf, " locale=0x%04X", static_cast<unsigned>(k.locale.locale));
    s += buf;
  }
  if (k.locale.ignore_kana_type) s += " ignorekana";
  if (k.locale.ignore_non_space) s += " ignorenonspace";
  if (k.locale.ignore_symbols) s += " ignoresymbols";
  if (k.locale.ignore_width) s += " ignorewidth";
  if (k.locale.string_sort) s += " stringsort";
  return s;
}

void PrintDictionary(const Dictionary& d) {
  std::printf("Dateien:\n");
  // Without file entries it still shows one file 0 with block size 4096.
  if (d.files.empty()) std::printf("  0: Blockgröße 4096\n");
  for (size_t i = 0; i < d.files.size(); ++i)
    std::printf("  %zu: Endung \"%s\" Blockgröße %d \"%s\"\n", i, d.files[i].extension.c_str(), d.files[i].block_size,
                d.files[i].description.c_str());
  std::printf("Felder:\n");
  for (size_t i = 0; i < d.fields.size(); ++i) {
    const FieldDef& f = d.fields[i];
    std::printf("  %zu: %s %s Einheiten=%d Dezimalen=%d Größe=%d%s", i, f.name.c_str(), FieldTypeName(f.type),
                EffectiveUnits(f), f.decimals, FieldStorageSize(f), f.required ? " erforderlich" : "");
    if (!f.default_value.is_null()) std::printf(" Vorgabe=\"%s\"", f.default_value.ToString().c_str());
    if (!f.description.empty()) std::printf(" \"%s\"", f.description.c_str());
    std::printf("\n");
  }
  std::printf("Indizes:\n");
  for (size_t i = 0; i < d.indexes.size(); ++i) {
    const IndexDef& ix = d.indexes[i];
    std::printf("  %zu: %s Datei=%d %s%s:", i, ix.name.c_str(), ix.file_number,
                ix.unique ? "eindeutig" : "Duplikate erlaubt",
                static_cast<int>(i) == d.default_index ? " (Vorgabe)" : "");
    // The first key gets no comma, so two keys print as "Idx: a, b desc".
    for (size_t k = 0; k < ix.keys.size(); ++k) std::printf("%s %s", k ? "," : "", KeyText(ix.keys[k]).c_str());
    std::printf("\n");
  }
  std::printf("Verschlüsselung: %s\n", d.encryption_engine.empty() ? "(keine)" : d.encryption_engine.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args = Utf8Args(argc, argv);
  std::vector<std::string> pos;
  std::string index, name_field, password;
  bool have_password = false;
  // The environment password is taken first, so a later --password-file overrides it.
  if (const char* env = std::getenv("QV_TABLE_PASSWORD")) {
    password = env;
    have_password = true;
  }
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    // An option lacking its value falls through to the next branch and counts as wrong usage, like
    // any unknown --option.
    if ((a == "--index" || a == "--name-field" || a == "--password-file") && i + 1 < args.size()) {
      const std::string& v = args[++i];
      if (a == "--index") index = v;
      if (a == "--name-field") name_field = v;
      if (a == "--password-file") {
        std::ifstream f(fs::u8path(v), std::ios::binary);
        if (!f) return Fail(qv::Status(kIoError, "Passwortdatei nicht lesbar: " + v));
        // Only the first line is the password; a trailing CR from Windows line endings is dropped.
        std::getline(f, password);
        if (!password.empty() && password.back() == '\r') password.pop_back();
        have_password = true;
      }
    } else if (a.rfind("--", 0) == 0) {
      return Usage();
    } else {
      pos.push_back(a);
    }
  }
  (void)have_password;
  // Positional arguments are command and file, plus field and folder for blobs.
  if (pos.size() < 2) return Usage();
  const std::string& cmd = pos[0];
  const std::string& file = pos[1];
  if (cmd != "dict" && cmd != "csv" && cmd != "blobs" && cmd != "check") return Usage();

  // check hands the path straight to CheckTableFile and prints each problem found; the exit code
  // follows only the returned Status.
  if (cmd == "check") {
    if (pos.size() != 2) return Usage();
    std::vector<std::string> problems;
    qv::Status s = CheckTableFile(file, password, &problems);
    for (const auto& p : problems) std::printf("%s\n", p.c_str());
    if (!s.ok()) {
      std::fprintf(stderr, "Fehler: %s\n", s.ToString().c_str());
      return 1;
    }
    std::printf("OK\n");
    return 0;
  }

  auto o = OpenFile(file);
  if (!o.ok()) return Fail(o.status());
  if (cmd == "dict") {
    if (pos.size() != 2) return Usage();
    // dict reads the dictionary through the Database without opening the table as a cursor.
    auto d = o->db.GetDictionary(o->table, password);
    if (!d.ok()) return Fail(d.status());
    PrintDictionary(*d);
    return 0;
  }
  // csv and blobs open the table read-only, ordered by the --index value, which stays empty when
  // the option is absent.
  OpenOptions opt;
  opt.password = password;
  opt.index = index;
  opt.read_only = true;
  auto t = o->db.OpenTable(o->table, opt);
  if (!t.ok()) return Fail(t.status());
  Table& tab = **t;
  const Dictionary& d = tab.dictionary();
  if (cmd == "csv") {
    if (pos.size() != 2) return Usage();
    for (size_t i = 0; i < d.fields.size(); ++i) std::printf("%s%s", i ? "," : "", Csv(d.fields[i].name).c_str());
    std::printf("\n");
    // Each step's Status is checked at the top of the next pass, before that record's cells are
    // printed.
    for (qv::Status s = tab.First(); !tab.eof(); s = tab.Next()) {
      if (!s.ok()) return Fail(s);
      for (size_t i = 0; i < d.fields.size(); ++i) {
        std::string cell;
        // A BLOB cell shows only its size, e.g. <1200 bytes>; a null BLOB leaves the cell empty.
        if (IsBlobType(d.fields[i].type)) {
          auto n = tab.IsNull(d.fields[i].name);
          auto size = tab.BlobSize(d.fields[i].name);
          if (!size.ok()) return Fail(size.status());
          if (!*n) cell = "<" + std::to_string(*size) + " bytes>";
        } else {
          auto v = tab.GetText(d.fields[i].name);
          if (!v.ok()) return Fail(v.status());
          cell = *v;
        }
        std::printf("%s%s", i ? "," : "", Csv(cell).c_str());
      }
      std::printf("\n");
    }
    return 0;
  }
  if (cmd == "blobs") {
    if (pos.size() != 4) return Usage();
    const std::string& field = pos[2];
    fs::path out = fs::u8path(pos[3]);
    std::error_code ec;
    // The error_code form keeps an existing folder or a failed creation from throwing.
    fs::create_directories(out, ec);
    // The field must exist and be of a BLOB type.
    if (d.FieldIndex(field) < 0 || !IsBlobType(d.fields[static_cast<size_t>(d.FieldIndex(field))].type))
      return Fail(qv::Status(kFieldNotFound, "Kein BLOB-Feld: " + field));
    // n counts every record, null BLOB or not, so files follow record order with gaps: the third
    // record gives 3.bin even when the second was skipped.
    int n = 0, written = 0;
    for (qv::Status s = tab.First(); !tab.eof(); s = tab.Next()) {
      if (!s.ok()) return Fail(s);
      ++n;
      if (*tab.IsNull(field)) continue;
      std::string name = std::to_string(n) + ".bin";
      if (!name_field.empty()) {
        auto v = tab.GetText(name_field);
        if (!v.ok()) return Fail(v.status());
        // The record number stays as a prefix, so equal field values cannot overwrite each other:
        // record 5 with "a/b" gives 5_a_b.
        name = std::to_string(n) + "_" + SafeName(*v);
      }
      qv::Status w = tab.ReadBlobToFile(field, (out / fs::u8path(name)).u8string());
      if (!w.ok()) return Fail(w);
      // Written names go to stdout and the total to stderr, so stdout lists only the files.
      std::printf("%s\n", name.c_str());
      ++written;
    }
    std::fprintf(stderr, "%d BLOBs gespeichert\n", written);
    return 0;
  }
  return Usage();
}
