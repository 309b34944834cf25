/*
 * Turns a medium description (an INI with [Medium], [Built], [Flags], [Extras] and [Programs])
 * into a MediumPlan, and for BuildMedium writes that plan to disk. Plan reads the description and
 * script template, collects the table folders and [Built] program files, decides which archive
 * tables to fill, and makes one row per file. It then adds deleted rows against a previous medium,
 * writes size keys into the script, warns about dangling links and lists the extra files to copy.
 * BuildMedium fills a "<output>.~mkmedia" folder with the scrambled Install.ins, one table file
 * per planned table holding zipped file data, and the copies. It then swaps that folder into place
 * through "<output>.~old". PlanMedium computes CRCs from the source files, while the build takes
 * them from the zip entries it writes.
 */
#include "tools/mkmedia.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <system_error>

#include "base/crc32.h"
#include "base/encoding.h"
#include "base/ini.h"
#include "base/peversion.h"
#include "base/scramble.h"
#include "base/text.h"
#include "exerec/exerec.h"
#include "medium/medium.h"
#include "tablestore/tablestore.h"
#include "tools/fsutil.h"
#include "zip/zip.h"

namespace qv::tools {
namespace {

namespace fs = std::filesystem;
using medium::FileRecordDictionary;
using medium::FindFixedArchive;
using medium::FixedArchive;
using medium::kDeletedVersion;
using medium::kFixedArchives;
namespace field = medium::field;

// The only names accepted in a first-level "{Name}" folder, compared ignoring case. The spelling
// here is what goes into RelPathFile, whatever the case of the folder name.
const char* const kPlaceholders[] = {"WinSys",   "Windows", "ProgramFiles", "CommonFiles", "Desktop",    "StartMenu",
                                     "Programs", "Startup", "MyDocuments",  "MyPictures",  "QuickLaunch"};

// ParseFlags ORs this bit into any explicit attribute set, and rows without a [Flags] entry get it
// alone.
constexpr std::int32_t kDefaultAttributes = 0x20;  // FILE_ATTRIBUTE_ARCHIVE

Status Invalid(const std::string& text) { return Status(kInvalidArgument, text); }

// A path from the description, relative to `base`, that must stay inside it.
Result<std::string> InsidePath(const std::string& base, const std::string& rel, const std::string& where) {
  // Backslashes become '/' first, so both separators are checked the same way by the component
  // loop below.
  std::string r = rel;
  std::replace(r.begin(), r.end(), '\\', '/');
  if (r.empty()) return Invalid(where + ": empty path");
  // A leading '/' or any ':' (such as a drive letter) counts as absolute and is refused.
  if (r[0] == '/' || r.find(':') != std::string::npos)
    return Invalid(where + ": \"" + rel + "\" is absolute; it would leave the folder of the description");
  // Each '/'-separated component is checked. "a/../b" is refused even though it would stay inside.
  // Empty components from "a//b" or a trailing '/' pass, because `start` may reach r.size().
  std::size_t start = 0;
  while (start <= r.size()) {
    std::size_t slash = r.find('/', start);
    std::string part = r.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    if (part == "..") return Invalid(where + ": \"" + rel + "\" would leave the folder of the description");
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  // The path is joined onto `base` without looking at the file system, so links inside the folder
  // are not checked here.
  return U8Str(U8(base) / U8(r));
}

bool ExistsFile(const std::string& p) {
  // Any error while checking counts as "no regular file".
  std::error_code ec;
  return fs::is_regular_file(U8(p), ec);
}

// The entry of `folder` whose name equals `name` ignoring case ("" when none).
std::string FindIgnoringCase(const std::string& folder, const std::string& name) {
  std::error_code ec;
  // The exact name is tried first. Otherwise the folder is scanned, and the first entry in
  // directory order that matches ignoring case wins. A folder that cannot be read yields "".
  if (ExistsFile(U8Str(U8(folder) / U8(name)))) return U8Str(U8(folder) / U8(name));
  for (fs::directory_iterator it(U8(folder), ec), end; !ec && it != end; it.increment(ec)) {
    std::string n = U8Str(it->path().filename());
    if (base::EqualsIgnoreCase(n, name) && it->is_regular_file(ec)) return U8Str(it->path());
  }
  return "";
}

// One input file of a table. `rel` also forms the lookup key for [Flags] and the source of the
// row's RelPathFile.
struct SourceFile {
  std::string path;  // full path
  std::string rel;   // relative to the table folder, "/" separated (key of [Flags])
};

// All regular files below `folder`, sorted by relative path. Symbolic links are refused: they could
// point anywhere.
Result<std::vector<SourceFile>> ScanFolder(const std::string& folder) {
  std::vector<SourceFile> files;
  std::error_code ec;
  // directory_options::none does not follow linked folders. The symlink test below comes before
  // the directory test, so a linked folder is refused rather than skipped.
  fs::recursive_directory_iterator it(U8(folder), fs::directory_options::none, ec), end;
  if (ec) return Status(kIoError, "cannot read folder " + folder + ": " + ec.message());
  for (; it != end; it.increment(ec)) {
    if (ec) return Status(kIoError, "cannot read folder " + folder + ": " + ec.message());
    const fs::path& p = it->path();
    if (it->is_symlink(ec)) return Invalid(U8Str(p) + ": symbolic links are not allowed in a medium description");
    // Folders only contribute through their files, so an empty folder adds no row.
    if (it->is_directory(ec)) continue;
    if (!it->is_regular_file(ec)) return Invalid(U8Str(p) + ": not a regular file");
    std::string rel = U8Str(fs::relative(p, U8(folder), ec));
    if (ec) return Status(kIoError, "cannot resolve " + U8Str(p));
    std::replace(rel.begin(), rel.end(), '\\', '/');
    files.push_back({U8Str(p), rel});
  }
  // Sorted by byte-wise comparison of `rel`, so upper case sorts first: "B.txt" comes before
  // "a.txt". This fixes the order of the rows in the table.
  std::sort(files.begin(), files.end(), [](const SourceFile& a, const SourceFile& b) { return a.rel < b.rel; });
  return files;
}

// Empty parts are kept: "a/b" gives {"a","b"}, and "" gives {""}, so the result never has fewer
// than one element.
std::vector<std::string> SplitRel(const std::string& rel) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    std::size_t slash = rel.find('/', start);
    parts.push_back(rel.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return parts;
}

// "{Name}" -> the placeholder as the script writes it, "" when `part` is no placeholder folder.
Result<std::string> PlaceholderOf(const std::string& part, const std::string& where) {
  // A name without surrounding braces is a normal folder and yields "". A braced name that is not
  // in kPlaceholders is an error, so "{Foo}" cannot be used as a plain first-level folder.
  if (part.size() < 2 || part.front() != '{' || part.back() != '}') return std::string();
  std::string name = part.substr(1, part.size() - 2);
  for (const char* p : kPlaceholders)
    if (base::EqualsIgnoreCase(name, p)) return "{" + std::string(p) + "}";
  return Invalid(where + ": unknown folder placeholder " + part);
}

// Both parts are upper-cased, so rows whose names differ only in letter case collide. The "\x01"
// separator keeps ("A","BC") apart from ("AB","C").
std::string RowKey(const std::string& rel_path_file, const std::string& komponente) {
  return base::ToUpperText(rel_path_file) + "\x01" + base::ToUpperText(komponente);
}

// `attrib` keeps its default 0x20 unless ParseFlags sees at least one attribute word.
struct Flags {
  bool shared = false, nx_crypt = false;
  std::int32_t attrib = kDefaultAttributes;
};

// A comma-separated list of words, trimmed and matched ignoring case. Empty words such as those in
// "Shared,,NxCrypt" are skipped, and any other unknown word is an error.
Result<Flags> ParseFlags(const std::string& text, const std::string& where) {
  Flags f;
  std::int32_t attrib = 0;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t comma = text.find(',', start);
    std::string word = base::Trim(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (base::EqualsIgnoreCase(word, "Shared"))
      f.shared = true;
    else if (base::EqualsIgnoreCase(word, "NxCrypt"))
      f.nx_crypt = true;
    else if (base::EqualsIgnoreCase(word, "ReadOnly"))
      attrib |= 0x01;
    else if (base::EqualsIgnoreCase(word, "Hidden"))
      attrib |= 0x02;
    else if (base::EqualsIgnoreCase(word, "System"))
      attrib |= 0x04;
    else if (base::EqualsIgnoreCase(word, "Archive"))
      attrib |= 0x20;
    else if (!word.empty())
      return Invalid(where + ": unknown flag \"" + word + "\" (Shared, NxCrypt, ReadOnly, Hidden, System, Archive)");
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  // Attribute words replace the default, but the archive bit is always added. For example,
  // "ReadOnly,Hidden" gives 0x01|0x02|0x20 = 0x23, while "Shared" alone keeps 0x20.
  if (attrib) f.attrib = attrib | kDefaultAttributes;
  return f;
}

// Everything read from the description, kept for the build step.
struct Context {
  // The folder of the description, against which Script, Files and [Extras] paths are resolved.
  std::string desc_dir;
  base::IniDocument desc;  // the description
  base::IniDocument script;
  // Collects tables, copies, warnings and finally the serialized script as the planning steps run.
  MediumPlan plan;
};

// `verein` is true only for a fixed archive with an empty komponente. Its files then take their
// Komponente from a group folder. `folder` is empty when the table has only [Built] files.
struct TableSpec {
  std::string table, file, size_section, size_key, komponente, folder;
  bool verein = false;
};

// The tables to fill and where their files come from.
struct TableSources {
  std::string files_dir;                                 // [Medium] Files
  // ChooseTables erases each folder it assigns to a table, and any folder left over is an error.
  std::map<std::string, std::string> folders;            // upper-case name -> folder path, until chosen
  std::map<std::string, std::vector<SourceFile>> built;  // upper table name -> [Built] files
  std::vector<TableSpec> specs;
  // Used only by CheckLinks to find where each component's files land on the client.
  std::vector<std::pair<std::string, std::string>> components;  // KompFile, BaseDir
};

using FlagMap = std::map<std::string, std::pair<std::string, Flags>>;  // upper "table/rel" -> (key, flags)

Status CheckRequiredKeys(const base::IniDocument& s) {
  // These four keys must be present and not blank. AppRegPathEntry may be absent, but if present
  // it must not be blank either.
  for (const char* key : {"AppName", "AppRegPathKey", "AppRegPathKeyDBSrv", "AppRegPathEntryDBSrv"})
    if (base::Trim(s.ReadString("Program", key, "")).empty())
      return Invalid(std::string("script: [Program] ") + key + " is required (the wizard would not start)");
  if (s.ValueExists("Program", "AppRegPathEntry") && base::Trim(s.ReadString("Program", "AppRegPathEntry", "")).empty())
    return Invalid("script: [Program] AppRegPathEntry is empty (the wizard would not start)");
  return Status::Ok();
}

std::string NormalizeClientPath(std::string p) {
  // Separators become '\', leading ones are dropped, runs of them collapse to one, and the result
  // is upper-cased. For example, "\\bin//Tool.exe" becomes "BIN\TOOL.EXE", so link targets and row
  // paths compare alike.
  std::replace(p.begin(), p.end(), '/', '\\');
  while (!p.empty() && p.front() == '\\') p.erase(p.begin());
  std::string out;
  for (char c : p)
    if (!(c == '\\' && !out.empty() && out.back() == '\\')) out += c;
  return base::ToUpperText(out);
}

// Only adds warnings and never fails. Each link target in [Links] and in the component sections
// must name a file that some table of this medium installs below the client folder.
void CheckLinks(Context& ctx, const std::vector<std::pair<std::string, std::string>>& components) {
  // Files that end up below the client folder, as the link sections name them.
  std::set<std::string> client_files;
  for (const PlannedTable& t : ctx.plan.tables) {
    std::string base_dir;
    // The rows of install and instw98 land directly in the client folder, so their base is empty.
    if (t.table == "install" || t.table == "instw98") {
      base_dir = "";
    } else {
      auto it = std::find_if(components.begin(), components.end(),
                             [&](const auto& c) { return base::EqualsIgnoreCase(c.first, t.table); });
      // Tables that belong to no component and are not one of those two are left out of the set.
      if (it == components.end()) continue;
      base_dir = it->second;
      // A BaseDir beginning with '{' starts at a placeholder folder outside the client folder, so
      // its files are left out.
      if (!base_dir.empty() && base_dir[0] == '{') continue;
    }
    // Deleted rows and rows whose path starts at a placeholder do not end up in the client folder.
    for (const PlannedRow& r : t.rows)
      if (!r.deleted && (r.rel_path_file.empty() || r.rel_path_file[0] != '{'))
        client_files.insert(NormalizeClientPath(base_dir + "\\" + r.rel_path_file));
  }
  auto check = [&](const std::string& where, const std::string& reldir, const std::string& target) {
    if (target.empty()) return;
    if (!client_files.count(NormalizeClientPath(reldir + "\\" + target)))
      ctx.plan.warnings.push_back(where + ": link target " + reldir + target +
                                  " is not installed into the client folder by this medium; the wizard skips the link");
  };
  const base::IniDocument& s = ctx.script;
  // Links are numbered from 1 to [Links] count. A missing count means there are no numbered links.
  std::int64_t count = s.ReadInteger("Links", "count", 0);
  for (std::int64_t n = 1; n <= count; ++n) {
    std::string k = std::to_string(n);
    check("[Links] " + k, s.ReadString("Links", "LinkRelDir" + k, ""), s.ReadString("Links", "LinkTarget" + k, ""));
  }
  // Each listed component with a non-empty LinkName has its own LinkRelDir and LinkTarget checked.
  for (const std::string& sec : s.Keys("Komponents"))
    if (!s.ReadString(sec, "LinkName", "").empty())
      check("[" + sec + "]", s.ReadString(sec, "LinkRelDir", ""), s.ReadString(sec, "LinkTarget", ""));
}

// Adds "zzz - deleted" rows for the files that the previous medium had and this one drops.
Status AddDeletedRows(Context& ctx, const MediumOptions& o, std::vector<TableSpec>& specs) {
  // Without a previous medium there is nothing to compare against, and no deleted rows are added.
  if (o.previous.empty()) return Status::Ok();
  auto db = ts::Database::OpenFolder(o.previous, medium::kArchiveExtension);
  if (!db.ok()) return db.status().WithMessage("previous medium " + o.previous + ": " + db.status().message());
  auto names = db->TableNames();
  if (!names.ok()) return names.status();
  std::set<std::string> known;
  for (const TableSpec& s : specs) known.insert(base::ToUpperText(s.table));
  // Only previous tables that this medium does not fill are looked at here.
  for (const std::string& name : *names) {
    if (known.count(base::ToUpperText(name))) continue;
    // A fixed archive dropped by this medium gets an empty spec and planned table. The loop below
    // then fills it with deleted rows only, and WriteTableSizes still gives it a size of 1.
    if (FindFixedArchive(name)) {
      // a fixed archive that this medium no longer fills: an empty table carries the deletions
      const FixedArchive* fa = FindFixedArchive(name);
      specs.push_back({fa->table, fa->file, fa->section, fa->size_key, fa->komponente, "", fa->komponente[0] == 0});
      ctx.plan.tables.push_back({fa->table, fa->file, fa->section, fa->size_key, 0, {}});
      known.insert(base::ToUpperText(name));
      continue;
    }
    // Pictures and programs share the extension "dat"; only tables in the row layout count.
    auto dict = db->GetDictionary(name, o.table_password);
    if (!dict.ok() || dict->FieldIndex(field::kRelPathFile) < 0 || dict->FieldIndex(field::kKomponente) < 0) continue;
    ctx.plan.warnings.push_back("previous medium: table " + name +
                                " is not part of this medium; its files are not marked as deleted");
  }
  // This runs for every planned table, including those just added. The stem drops the last four
  // characters of the file name (".dat"), and tables the previous medium lacks are skipped.
  for (PlannedTable& t : ctx.plan.tables) {
    std::string stem = t.file.substr(0, t.file.size() - 4);
    if (!db->TableExists(stem)) continue;
    ts::OpenOptions oo;
    oo.password = o.table_password;
    oo.read_only = true;
    auto table = db->OpenTable(stem, oo);
    if (!table.ok())
      return table.status().WithMessage("previous medium " + o.previous + ": " + table.status().message());
    std::set<std::string> present;
    // `present` starts with this medium's rows. The insert at the check below also catches repeats
    // within the previous table, so each missing (RelPathFile, Komponente) gets one deleted row.
    for (const PlannedRow& r : t.rows) present.insert(RowKey(r.rel_path_file, r.komponente));
    for (Status s = (*table)->First(); !(*table)->eof(); s = (*table)->Next()) {
      if (!s.ok()) return s;
      auto rel = (*table)->GetText(field::kRelPathFile);
      auto komp = (*table)->GetText(field::kKomponente);
      if (!rel.ok()) return rel.status();
      if (!komp.ok()) return komp.status();
      if (!present.insert(RowKey(*rel, *komp)).second) continue;
      // A deleted row has no source, size 0, attributes 0 and the kDeletedVersion stamp, and
      // WriteTable stores no data for it.
      PlannedRow row;
      row.rel_path_file = *rel;
      row.komponente = *komp;
      row.version = kDeletedVersion;
      row.deleted = true;
      row.file_attrib = 0;
      t.rows.push_back(row);
    }
  }
  return Status::Ok();
}

// The description and the script template with the --set keys on top, checked for the keys without
// which the wizard would not start.
Status ReadDescriptionAndScript(Context& ctx, const MediumOptions& o) {
  auto desc_text = ReadWholeFile(o.description);
  if (!desc_text.ok()) return desc_text.status().WithMessage("description: " + desc_text.status().message());
  ctx.desc = base::IniDocument::Parse(*desc_text);
  ctx.desc_dir = U8Str(U8(o.description).parent_path());
  // A description in the current folder has an empty parent path, which is replaced by ".".
  if (ctx.desc_dir.empty()) ctx.desc_dir = ".";
  if (!ctx.desc.SectionExists("Medium")) return Invalid(o.description + ": section [Medium] missing");

  auto script_path =
      InsidePath(ctx.desc_dir, ctx.desc.ReadString("Medium", "Script", "Install.ins"), "[Medium] Script");
  if (!script_path.ok()) return script_path.status();
  auto script_text = ReadWholeFile(*script_path);
  if (!script_text.ok()) return script_text.status().WithMessage("script template: " + script_text.status().message());
  std::string st = *script_text;
  // A UTF-8 byte order mark would otherwise become part of the first section name.
  if (st.compare(0, 3, "\xEF\xBB\xBF") == 0) st.erase(0, 3);
  ctx.script = base::IniDocument::Parse(st);
  for (const auto& [sk, value] : o.set) {
    std::size_t slash = sk.find('/');
    // Only the first '/' splits Section from Key. "Key", "/Key" and "Section/" are refused, and
    // the key keeps any further '/'.
    if (slash == std::string::npos || slash == 0 || slash + 1 == sk.size())
      return Invalid("--set " + sk + ": expected Section/Key=Value");
    ctx.script.WriteString(sk.substr(0, slash), sk.substr(slash + 1), value);
  }
  QV_RETURN_IF_ERROR(CheckRequiredKeys(ctx.script));
  // The wizard copies the component and link keys into the update database's "Komponents" table.
  return medium::CheckKomponentsFit(ctx.script);
}

// [Medium] FileDate: one date for every file, or none (each file keeps its own).
Result<std::optional<std::uint32_t>> ReadFixedDate(const base::IniDocument& desc) {
  // An empty or missing FileDate yields no value, and FillRow then uses each file's modification
  // time. A given date is packed into the DOS date-time format.
  std::optional<std::uint32_t> fixed_date;
  std::string fd = base::Trim(desc.ReadString("Medium", "FileDate", ""));
  if (!fd.empty()) {
    base::LocalTime t;
    if (!ParseDateTime(fd, &t)) return Invalid("[Medium] FileDate: \"" + fd + "\" is not YYYY-MM-DD hh:mm:ss");
    fixed_date = base::PackDosDateTime(t);
  }
  return fixed_date;
}

// The folders below [Medium] Files, one per table.
Status FindTableFolders(Context& ctx, TableSources& src) {
  // The folder defaults to "files" beside the description. If it is missing, the plan only gets a
  // warning and has no archive tables from folders.
  auto files_dir = InsidePath(ctx.desc_dir, ctx.desc.ReadString("Medium", "Files", "files"), "[Medium] Files");
  if (!files_dir.ok()) return files_dir.status();
  src.files_dir = *files_dir;
  std::error_code ec;
  if (fs::is_directory(U8(src.files_dir), ec)) {
    for (fs::directory_iterator it(U8(src.files_dir), ec), end; !ec && it != end; it.increment(ec)) {
      std::string n = U8Str(it->path().filename());
      // Any plain file directly in the files folder is an error, since each entry must be a
      // table's folder.
      if (!it->is_directory(ec)) return Invalid(U8Str(it->path()) + ": only folders (one per table) belong here");
      // Folder names are keyed upper-cased, so "Inst" and "INST" are reported as two folders for
      // one table.
      if (!src.folders.emplace(base::ToUpperText(n), U8Str(it->path())).second)
        return Invalid(src.files_dir + ": two folders for table " + n + " (names differ only in letter case)");
    }
  } else {
    ctx.plan.warnings.push_back(src.files_dir + ": no files folder; the medium holds no archive tables");
  }
  return Status::Ok();
}

// [Built]: files that the build makes, taken from the program folder ("table/rel/path=file").
Status ReadBuiltFiles(const Context& ctx, const MediumOptions& o, TableSources& src) {
  // Each key is "table/rel/path" and each value a file name in the program folder. For example,
  // "install/bin/Tool.exe=tool.exe" puts tool.exe, found ignoring case, under table INSTALL with
  // rel "bin/Tool.exe".
  for (const auto& [key, value] : ctx.desc.Values("Built")) {
    std::string k = key;
    std::replace(k.begin(), k.end(), '\\', '/');
    std::size_t slash = k.find('/');
    if (slash == std::string::npos || slash == 0 || slash + 1 == k.size())
      return Invalid("[Built] " + key + ": expected table/path=program file");
    // The key is only checked for absolute paths and ".."; the joined path is not used.
    if (auto p = InsidePath(".", k, "[Built] " + key); !p.ok()) return p.status();
    std::string file = base::Trim(value);
    if (!zip::IsPlainFileName(file)) return Invalid("[Built] " + key + ": \"" + file + "\" is not a plain file name");
    // Any [Built] entry needs --programs. Without it the description cannot be planned.
    if (o.programs.empty()) return Invalid("[Built] " + key + ": no program folder given (--programs)");
    std::string found = FindIgnoringCase(o.programs, file);
    if (found.empty()) return Status(kNotFound, "[Built] " + key + ": " + file + " not found in " + o.programs);
    // Grouped by the upper-cased table part, so "Install/..." and "install/..." feed the same
    // table.
    src.built[base::ToUpperText(k.substr(0, slash))].push_back({found, k.substr(slash + 1)});
  }
  return Status::Ok();
}

// The tables to fill: the fixed archives that have files, then the components' tables. Every table
// folder and every [Built] file must belong to one of them.
Status ChooseTables(Context& ctx, TableSources& src) {
  // Fixed archives come first, in kFixedArchives order, and only those with a folder or [Built]
  // files are filled.
  for (const FixedArchive& a : kFixedArchives) {
    auto it = src.folders.find(base::ToUpperText(a.table));
    bool has_built = src.built.count(base::ToUpperText(a.table)) > 0;
    if (it == src.folders.end() && !has_built) continue;
    src.specs.push_back({a.table, a.file, a.section, a.size_key, a.komponente,
                         it == src.folders.end() ? "" : it->second, a.komponente[0] == 0});
    if (it != src.folders.end()) src.folders.erase(it);
  }
  std::set<std::string> komp_files;
  // Components follow the key order of [Komponents]. Blank names are skipped, and every other
  // listed name needs its own section.
  for (const std::string& sec : ctx.script.Keys("Komponents")) {
    if (base::Trim(sec).empty()) continue;
    if (!ctx.script.SectionExists(sec))
      return Invalid("script: [Komponents] lists " + sec + ", but there is no section [" + sec + "]");
    std::string komp_name = base::Trim(ctx.script.ReadString(sec, "KompName", ""));
    std::string komp_file = base::Trim(ctx.script.ReadString(sec, "KompFile", ""));
    // A component without KompFile ships no table, and its FilesSize is written as 0.
    if (komp_file.empty()) {
      ctx.script.WriteInteger(sec, "FilesSize", 0);
      continue;
    }
    if (!zip::IsPlainFileName(komp_file) || !base::FitsCp1252(komp_file))
      return Invalid("script: [" + sec + "] KompFile \"" + komp_file + "\" is not a plain table name");
    if (FindFixedArchive(komp_file))
      return Invalid("script: [" + sec + "] KompFile " + komp_file + " is the name of a fixed archive");
    // KompFile must be unique ignoring case among the components.
    if (!komp_files.insert(base::ToUpperText(komp_file)).second)
      return Invalid("script: KompFile " + komp_file + " is named by two components");
    auto it = src.folders.find(base::ToUpperText(komp_file));
    // A component without KompName is skipped. Having a folder for it is an error, and [Built]
    // files for it fail the check at the end.
    if (komp_name.empty()) {
      if (it != src.folders.end())
        return Invalid("script: [" + sec + "] has no KompName, so the wizard ignores it, but " + it->second +
                       " holds files for it");
      continue;
    }
    bool has_built = src.built.count(base::ToUpperText(komp_file)) > 0;
    if (it == src.folders.end() && !has_built)
      return Invalid("script: component [" + sec + "] names table " + komp_file +
                     ", but the description has no folder " + U8Str(U8(src.files_dir) / U8(komp_file)));
    // A component's table file is KompFile plus ".dat". Its size key is FilesSize in the
    // component's own section, and its Komponente is the KompName.
    src.specs.push_back(
        {komp_file, komp_file + ".dat", sec, "FilesSize", komp_name, it == src.folders.end() ? "" : it->second, false});
    src.components.emplace_back(komp_file, ctx.script.ReadString(sec, "BaseDir", ""));
    if (it != src.folders.end()) src.folders.erase(it);
  }
  // Returns on the first folder left unclaimed by any table.
  for (const auto& [upper, path] : src.folders)
    return Invalid(path + ": folder matches no archive table and no component's KompFile");
  for (const auto& [upper, files] : src.built)
    if (std::none_of(src.specs.begin(), src.specs.end(),
                     [&](const TableSpec& t) { return base::ToUpperText(t.table) == upper; }))
      return Invalid("[Built] " + files[0].rel + ": table " + upper +
                     " is no archive table and no component's KompFile");
  return Status::Ok();
}

// [Flags]: the flags of single files, by "table/rel/path".
Result<FlagMap> ReadFlags(const base::IniDocument& desc) {
  // Keys are matched with '/' separators and in upper case, while the original key is kept for
  // messages. Two keys that differ only in case or separator are reported as given twice.
  FlagMap flags;
  for (const auto& [key, value] : desc.Values("Flags")) {
    std::string k = key;
    std::replace(k.begin(), k.end(), '\\', '/');
    auto f = ParseFlags(value, "[Flags] " + key);
    if (!f.ok()) return f.status();
    if (!flags.emplace(base::ToUpperText(k), std::make_pair(key, *f)).second)
      return Invalid("[Flags] " + key + " is given twice");
  }
  return flags;
}

// The RelPathFile and Komponente of a file of a table: a first-level {Placeholder} folder becomes the
// path placeholder; the files of instvv sit in a group folder that names their Komponente.
Status RowNameOf(const TableSpec& table_def, const SourceFile& sf, std::string* rel, std::string* komponente) {
  std::vector<std::string> parts = SplitRel(sf.rel);
  *komponente = table_def.komponente;
  std::size_t first = 0;
  // For a verein table the first part must be "VereinAlle" or "Verein" followed by one or more
  // digits, with at least one more part below it. For example, "Verein12/{Desktop}/a.lnk" gives
  // Komponente "Verein12" and RelPathFile "{Desktop}\a.lnk".
  if (table_def.verein) {
    // SplitRel returns at least one part, so parts[0] exists.
    const std::string& g = parts[0];
    bool ok = parts.size() > 1 && (base::EqualsIgnoreCase(g, "VereinAlle") ||
                                   (g.size() > 6 && base::EqualsIgnoreCase(g.substr(0, 6), "Verein") &&
                                    std::all_of(g.begin() + 6, g.end(), [](char c) { return c >= '0' && c <= '9'; })));
    if (!ok) return Invalid(sf.path + ": files of instvv belong into a group folder VereinAlle or Verein<number>");
    *komponente = g;
    first = 1;
  }
  rel->clear();
  for (std::size_t i = first; i < parts.size(); ++i) {
    const std::string& p = parts[i];
    if (!zip::IsPlainFileName(p)) return Invalid(sf.path + ": \"" + p + "\" is not a usable file or folder name");
    if (!base::FitsCp1252(p))
      return Invalid(sf.path + ": \"" + p + "\" has characters outside Windows-1252 (ANSI table field)");
    // Only the first part after any group folder can be a placeholder, and only when more parts
    // follow it.
    if (i == first && i + 1 < parts.size()) {
      auto ph = PlaceholderOf(p, sf.path);
      if (!ph.ok()) return ph.status();
      if (!ph->empty()) {
        *rel = *ph;
        continue;
      }
    }
    // RelPathFile uses '\' between parts, unlike the '/' of `rel`.
    if (!rel->empty()) *rel += '\\';
    *rel += p;
  }
  // Paths longer than 255 characters are refused, which is the limit of the RelPathFile field.
  if (rel->size() > 255) return Invalid(sf.path + ": RelPathFile longer than 255 characters");
  return Status::Ok();
}

// Size, date, attributes, flags, version and (when asked) CRC of one file; its [Flags] entry is used up.
Status FillRow(const TableSpec& table_def, const SourceFile& sf, FlagMap& flags,
               std::optional<std::uint32_t> fixed_date, bool compute_crc, PlannedRow& row) {
  row.source = sf.path;
  std::error_code sec;
  auto size = fs::file_size(U8(sf.path), sec);
  if (sec) return Status(kIoError, "cannot read " + sf.path + ": " + sec.message());
  // Sizes above INT32_MAX are refused because FileSize is a 32-bit field.
  if (size > static_cast<std::uintmax_t>(INT32_MAX))
    return Invalid(sf.path + ": larger than 2 GB, too large for the FileSize field");
  row.file_size = static_cast<std::int64_t>(size);
  // A fixed [Medium] FileDate overrides the file's modification time and so also feeds the
  // date-based version stamp.
  if (fixed_date) {
    row.file_date = *fixed_date;
  } else {
    auto mt = FileModificationTime(sf.path);
    if (!mt.ok()) return mt.status();
    row.file_date = base::PackDosDateTime(*mt);
  }
  // The lookup key is the table name as the spec holds it, plus "/" and the file's rel (group
  // folder included), upper-cased. This matches the keys of ReadFlags.
  auto fl = flags.find(base::ToUpperText(table_def.table + "/" + sf.rel));
  if (fl != flags.end()) {
    row.shared = fl->second.second.shared;
    row.nx_crypt = fl->second.second.nx_crypt;
    row.file_attrib = fl->second.second.attrib;
    // The used entry is removed, so Plan can report [Flags] entries that matched no file.
    flags.erase(fl);
  } else {
    row.file_attrib = kDefaultAttributes;
  }
  row.version = MediumVersionStamp(sf.path, row.file_date);
  // Only planning reads the file for a CRC. WriteTable takes the CRC from the zip entry it
  // creates.
  if (compute_crc) {
    auto crc = base::Crc32OfFile(sf.path);
    if (!crc.ok()) return crc.status();
    row.crc = *crc;
  }
  return Status::Ok();
}

// One row per file of the table: the files of its folder, then its [Built] files.
Result<PlannedTable> PlanTableRows(const TableSpec& table_def, const TableSources& src, FlagMap& flags,
                                   std::optional<std::uint32_t> fixed_date, bool compute_crc) {
  PlannedTable t{table_def.table, table_def.file, table_def.size_section, table_def.size_key, 0, {}};
  // The list starts empty, so a table with only [Built] files skips the folder scan.
  Result<std::vector<SourceFile>> files = std::vector<SourceFile>();
  if (!table_def.folder.empty()) files = ScanFolder(table_def.folder);
  if (!files.ok()) return files.status();
  // [Built] files are appended after the sorted folder files, not merged into their order.
  if (auto b = src.built.find(base::ToUpperText(table_def.table)); b != src.built.end())
    files->insert(files->end(), b->second.begin(), b->second.end());
  // Duplicates arise when names differ only in case, or when a [Built] file maps onto a folder
  // file's row.
  std::map<std::string, std::string> seen;  // row key -> source
  for (const SourceFile& sf : *files) {
    PlannedRow row;
    if (Status s = RowNameOf(table_def, sf, &row.rel_path_file, &row.komponente); !s.ok()) return s;
    auto [it, inserted] = seen.emplace(RowKey(row.rel_path_file, row.komponente), sf.path);
    if (!inserted)
      return Invalid("duplicate row (" + row.rel_path_file + ", " + row.komponente + ") in table " + table_def.table +
                     ": " + it->second + " and " + sf.path + " (names differ only in letter case)");
    if (Status s = FillRow(table_def, sf, flags, fixed_date, compute_crc, row); !s.ok()) return s;
    t.rows.push_back(std::move(row));
  }
  return t;
}

// The size keys of the script: 0 for every fixed archive, then each table's sum of file sizes.
Status WriteTableSizes(Context& ctx) {
  // All fixed archive size keys are zeroed first, so any archive not filled by this medium reads
  // as absent.
  for (const FixedArchive& a : kFixedArchives) ctx.script.WriteInteger(a.section, a.size_key, 0);
  for (PlannedTable& t : ctx.plan.tables) {
    std::int64_t sum = 0;
    for (const PlannedRow& r : t.rows) sum += r.file_size;
    // Deleted rows and empty files have size 0. For example, a table holding only deleted rows
    // sums to 0 and is written as 1, so the table still counts as present.
    if (!t.rows.empty() && sum == 0) sum = 1;  // a table with rows must count as present
    // Sums above INT32_MAX are clamped, since the size is written as an integer key.
    t.size = std::min<std::int64_t>(sum, INT32_MAX);
    ctx.script.WriteInteger(t.size_section, t.size_key, t.size);
    bool has_files = std::any_of(t.rows.begin(), t.rows.end(), [](const PlannedRow& r) { return !r.deleted; });
    // If instvv installs any file, [Verein] Count must be at least 1.
    if (base::EqualsIgnoreCase(t.table, "instvv") && has_files && ctx.script.ReadInteger("Verein", "Count", 0) < 1)
      return Invalid("script: [Verein] Count is below 1, so the wizard would ignore the files of instvv");
  }
  return Status::Ok();
}

// The files beside the tables: [Extras] (licence, pictures) and [Programs] from the program folder.
Status PlanCopies(Context& ctx, const MediumOptions& o) {
  // The script and every table file name are reserved first, so no copy can overwrite them. Names
  // are compared ignoring case.
  std::set<std::string> targets{"INSTALL.INS"};
  for (const PlannedTable& t : ctx.plan.tables) targets.insert(base::ToUpperText(t.file));
  auto add_copy = [&](const std::string& target, const std::string& source, const std::string& note) -> Status {
    if (!zip::IsPlainFileName(target)) return Invalid("\"" + target + "\" is not a plain file name of the medium");
    if (!targets.insert(base::ToUpperText(target)).second) return Invalid("the medium would get " + target + " twice");
    ctx.plan.copies.push_back({target, source, note});
    return Status::Ok();
  };
  // [Extras] maps a medium file name to a path relative to the description, and that file must
  // exist.
  for (const auto& [target, source] : ctx.desc.Values("Extras")) {
    auto p = InsidePath(ctx.desc_dir, source, "[Extras] " + target);
    if (!p.ok()) return p.status();
    if (!ExistsFile(*p)) return Status(kNotFound, "[Extras] " + target + ": " + *p + " does not exist");
    if (Status s = add_copy(target, *p, ""); !s.ok()) return s;
  }
  for (const auto& [name, mode_text] : ctx.desc.Values("Programs")) {
    std::string mode = base::Trim(mode_text);
    // An empty mode means required. Only "required" and "optional" are accepted, ignoring case.
    bool required = mode.empty() || base::EqualsIgnoreCase(mode, "required");
    if (!required && !base::EqualsIgnoreCase(mode, "optional"))
      return Invalid("[Programs] " + name + ": \"" + mode + "\" is neither required nor optional");
    std::string found = o.programs.empty() ? "" : FindIgnoringCase(o.programs, name);
    std::string note;
    // As a fallback, Uninstall.dat can be made from Uninstall.exe when Remover.exe is also
    // present. The note marks the copy, so BuildMedium runs MakeUninstallDat instead of a plain
    // copy.
    if (found.empty() && base::EqualsIgnoreCase(name, "Uninstall.dat") && !o.programs.empty()) {
      std::string un = FindIgnoringCase(o.programs, "Uninstall.exe");
      std::string rm = FindIgnoringCase(o.programs, "Remover.exe");
      if (!un.empty() && !rm.empty()) {
        found = un;
        note = "records RemoverName, RemoverFile (" + rm + ") appended";
      }
    }
    if (found.empty()) {
      std::string why = o.programs.empty() ? "no program folder given (--programs)" : "not found in " + o.programs;
      if (required) return Status(kNotFound, "[Programs] " + name + ": " + why);
      ctx.plan.warnings.push_back("[Programs] " + name + ": " + why + "; the medium is built without it");
      // A missing optional program still reserves its name, so a later entry of the same name is
      // reported as a duplicate.
      targets.insert(base::ToUpperText(name));
      continue;
    }
    if (Status s = add_copy(name, found, note); !s.ok()) return s;
  }
  return Status::Ok();
}

// Reads the description and every input and decides what would be built (PlanMedium); the build step
// also gets the script it writes.
Result<Context> Plan(const MediumOptions& o, bool compute_crc) {
  // The order of steps matters here. [Flags] are used up while rows are planned and checked for
  // leftovers before deleted rows are added. Sizes are written after deleted rows exist. Copies
  // come after the tables, whose file names they must avoid. The script is serialized last, once
  // every key has been written.
  Context ctx;
  if (Status s = ReadDescriptionAndScript(ctx, o); !s.ok()) return s;
  auto fixed_date = ReadFixedDate(ctx.desc);
  if (!fixed_date.ok()) return fixed_date.status();
  TableSources src;
  if (Status s = FindTableFolders(ctx, src); !s.ok()) return s;
  if (Status s = ReadBuiltFiles(ctx, o, src); !s.ok()) return s;
  if (Status s = ChooseTables(ctx, src); !s.ok()) return s;
  auto flags = ReadFlags(ctx.desc);
  if (!flags.ok()) return flags.status();
  for (const TableSpec& table_def : src.specs) {
    auto t = PlanTableRows(table_def, src, *flags, *fixed_date, compute_crc);
    if (!t.ok()) return t.status();
    ctx.plan.tables.push_back(std::move(*t));
  }
  for (const auto& [upper, kf] : *flags) return Invalid("[Flags] " + kf.first + " names no file of the description");
  if (Status s = AddDeletedRows(ctx, o, src.specs); !s.ok()) return s;
  if (Status s = WriteTableSizes(ctx); !s.ok()) return s;
  CheckLinks(ctx, src.components);
  if (Status s = PlanCopies(ctx, o); !s.ok()) return s;
  ctx.plan.script = ctx.script.SerializeAnsi();
  // Warnings reach `o.warn` only after the whole plan has succeeded.
  for (const std::string& w : ctx.plan.warnings)
    if (o.warn) o.warn(w);
  return ctx;
}

// Appends two records to the bytes of the uninstaller: RemoverName holding "Remover.exe" and
// RemoverFile holding the remover's bytes. The result is written to `target`, and the source files
// are only read.
Status MakeUninstallDat(const std::string& uninstaller, const std::string& remover, const std::string& target) {
  auto image = exerec::ReadFileBytes(uninstaller);
  if (!image.ok()) return image.status();
  auto rem = exerec::ReadFileBytes(remover);
  if (!rem.ok()) return rem.status();
  const std::string name = "Remover.exe";
  Status s =
      exerec::AppendRecords(*image, {{"RemoverName", exerec::Bytes(name.begin(), name.end())}, {"RemoverFile", *rem}});
  if (!s.ok()) return s.WithMessage(uninstaller + ": " + s.message());
  return exerec::WriteFileBytes(target, *image);
}

// Creates the table file in `db` with the file-record layout and inserts all rows in one
// transaction. Any failing row cancels its insert and rolls back the whole table.
Status WriteTable(ts::Database& db, PlannedTable& t, const std::string& password) {
  const std::string stem = t.file.substr(0, t.file.size() - 4);
  if (Status s = db.CreateTable(stem, FileRecordDictionary(), password, false); !s.ok()) return s;
  ts::OpenOptions oo;
  oo.password = password;
  auto table = db.OpenTable(stem, oo);
  if (!table.ok()) return table.status();
  ts::Table& tb = **table;
  if (Status s = db.StartTransaction(); !s.ok()) return s;
  auto fail = [&](Status s, const PlannedRow& r) {
    tb.Cancel();
    (void)db.Rollback();
    return s.WithMessage("table " + t.table + ", row " + r.rel_path_file + ": " + s.message());
  };
  for (PlannedRow& r : t.rows) {
    Status s = tb.Insert();
    std::string data;
    if (s.ok() && !r.deleted) {
      const std::string leaf = U8Str(U8(r.source).filename());
      // Each file is zipped under its own leaf name with the row's date, and the zip is stored as
      // the Data blob.
      auto zipped = zip::ZipFileToBytes(r.source, leaf, r.file_date);
      if (!zipped.ok()) return fail(zipped.status(), r);
      auto entries = zip::ListEntries(zipped->data(), zipped->size());
      // The zip must hold exactly one entry whose size matches the planned size. Otherwise the
      // file changed after planning.
      if (!entries.ok() || entries->size() != 1 || (*entries)[0].size != static_cast<std::uint64_t>(r.file_size))
        return fail(Status(kIoError, "the file changed while the medium was built"), r);
      // The CRC is stored back into the plan's row, so the plan that BuildMedium returns carries
      // CRCs even though it was planned without them.
      r.crc = (*entries)[0].crc;
      data.assign(reinterpret_cast<const char*>(zipped->data()), zipped->size());
    }
    if (s.ok()) s = tb.SetText(field::kRelPathFile, r.rel_path_file);
    if (s.ok()) s = tb.SetText(field::kKomponente, r.komponente);
    if (s.ok()) s = tb.SetText(field::kVersion, r.version);
    if (s.ok()) s = tb.SetBool(field::kSharedFile, r.shared);
    if (s.ok()) s = tb.SetBool(field::kNxCrypt, r.nx_crypt);
    if (s.ok()) s = tb.SetInt(field::kFileDate, static_cast<std::int32_t>(r.file_date));
    if (s.ok()) s = tb.SetInt(field::kFileAttrib, r.file_attrib);
    if (s.ok()) s = tb.SetInt(field::kFileSize, r.file_size);
    // FileSizeZip is 0 for deleted rows because `data` stays empty.
    if (s.ok()) s = tb.SetInt(field::kFileSizeZip, static_cast<std::int64_t>(data.size()));
    if (s.ok()) s = tb.SetText(field::kCrc, r.deleted ? "0" : std::to_string(r.crc));
    if (s.ok() && !r.deleted) s = tb.SetBlob(field::kData, data);
    if (s.ok()) s = tb.Post();
    if (!s.ok()) return fail(s, r);
  }
  return db.Commit();
}

}  // namespace

// Reads the first two bytes. Only a file starting with "MZ" is read fully for a PE version
// resource, and that version is used when present and not all zero. Everything else, including
// files too short to read, gets a stamp from the DOS date-time.
std::string MediumVersionStamp(const std::string& path, std::uint32_t dos_date_time) {
  char magic[2] = {0, 0};
  {
    std::ifstream in(U8(path), std::ios::binary);
    in.read(magic, 2);
  }
  if (magic[0] == 'M' && magic[1] == 'Z') {  // only executables are read completely
    auto v = base::ReadPeVersionFile(path);
    if (v.ok() && v->present && (v->file_version_ms != 0 || v->file_version_ls != 0))
      return base::VersionStamp(v->file_version_ms, v->file_version_ls);
  }
  return base::DateStamp(base::UnpackDosDateTime(dos_date_time));
}

Result<MediumPlan> PlanMedium(const MediumOptions& options) {
  // Planning with CRC computation, so the listing shows each file's CRC.
  auto ctx = Plan(options, true);
  if (!ctx.ok()) return ctx.status();
  return std::move(ctx->plan);
}

Result<MediumPlan> BuildMedium(const MediumOptions& options) {
  // An empty output folder is refused before anything is read.
  if (options.output.empty()) return Invalid("no output folder given");
  MediumOptions o = options;
  while (o.output.size() > 1 && (o.output.back() == '/' || o.output.back() == '\\')) o.output.pop_back();
  std::error_code ec;
  // An existing output fails before planning unless `replace` is set.
  if (fs::exists(U8(o.output), ec) && !o.replace)
    return Status(kExists, o.output + " exists; give --replace to build the medium anew");
  auto ctx = Plan(o, false);
  if (!ctx.ok()) return ctx.status();
  const std::string temp = o.output + ".~mkmedia";
  // A leftover temporary folder from an earlier run is removed first.
  fs::remove_all(U8(temp), ec);
  fs::create_directories(U8(temp), ec);
  if (ec) return Status(kIoError, "cannot create " + temp + ": " + ec.message());
  auto cleanup = [&](Status s) {
    std::error_code e2;
    fs::remove_all(U8(temp), e2);
    return s;
  };

  // Install.ins: ANSI, scrambled line by line.
  std::string utf8 = ctx->script.Serialize();
  // Reports the first line that cannot be written as Windows-1252, counting lines from 1.
  if (!base::FitsCp1252(utf8)) {
    std::size_t line = 1, pos = 0;
    for (std::size_t nl; (nl = utf8.find('\n', pos)) != std::string::npos; pos = nl + 1, ++line)
      if (!base::FitsCp1252(utf8.substr(pos, nl - pos))) break;
    return cleanup(Invalid("script: line " + std::to_string(line) + " has characters outside Windows-1252"));
  }
  // Install.ins is written as ANSI text, with each line scrambled.
  if (Status s = WriteWholeFile(U8Str(U8(temp) / "Install.ins"), base::ScrambleLines(ctx->script.SerializeAnsi()));
      !s.ok())
    return cleanup(s);

  // Tables are created inside the temporary folder. The output only changes at the swap below.
  auto db = ts::Database::OpenFolder(temp, medium::kArchiveExtension);
  if (!db.ok()) return cleanup(db.status());
  for (PlannedTable& t : ctx->plan.tables)
    if (Status s = WriteTable(*db, t, o.table_password); !s.ok()) return cleanup(s);

  for (const PlannedCopy& c : ctx->plan.copies) {
    const std::string target = U8Str(U8(temp) / U8(c.target));
    Status s;
    // For the Uninstall.dat fallback, Remover.exe is looked up again beside the uninstaller,
    // ignoring case.
    if (!c.note.empty()) {
      s = MakeUninstallDat(c.source, FindIgnoringCase(U8Str(U8(c.source).parent_path()), "Remover.exe"), target);
    } else {
      fs::copy_file(U8(c.source), U8(target), fs::copy_options::overwrite_existing, ec);
      if (ec) s = Status(kIoError, "cannot copy " + c.source + ": " + ec.message());
    }
    if (!s.ok()) return cleanup(s);
  }

  // Swap the finished folder into place.
  const std::string old = o.output + ".~old";
  fs::remove_all(U8(old), ec);
  // The old medium is first moved aside to ".~old" and the new one renamed into place. If the
  // second rename fails, the old medium is moved back before the error is returned.
  bool had_old = fs::exists(U8(o.output), ec);
  if (had_old) {
    fs::rename(U8(o.output), U8(old), ec);
    if (ec) return cleanup(Status(kIoError, "cannot replace " + o.output + ": " + ec.message()));
  }
  fs::rename(U8(temp), U8(o.output), ec);
  if (ec) {
    std::error_code e2;
    if (had_old) fs::rename(U8(old), U8(o.output), e2);
    return cleanup(Status(kIoError, "cannot create " + o.output + ": " + ec.message()));
  }
  if (had_old) fs::remove_all(U8(old), ec);
  return std::move(ctx->plan);
}

Result<std::string> ReleaseToolTablePassword(const std::string& password_file) {
  if (password_file.empty()) {
    // Without a password file, a non-empty QV_TABLE_PASSWORD comes first, then the configured
    // setting.
    if (const char* env = std::getenv("QV_TABLE_PASSWORD"); env && *env) return std::string(env);
    return medium::TablePasswordSetting();
  }
  auto pw = ReadWholeFile(password_file);
  if (!pw.ok()) return pw.status();
  // Only the first line is used, up to the first CR or LF, and an empty first line is refused.
  std::string first = pw->substr(0, pw->find_first_of("\r\n"));
  if (first.empty()) return Invalid(password_file + ": empty table password");
  return first;
}

// Lists the scrambled script, each table with its rows, the copies and then the warnings.
std::string FormatPlan(const MediumPlan& plan) {
  std::string out;
  char line[1024];
  out += "Install.ins                       scrambled script\n";
  for (const PlannedTable& t : plan.tables) {
    // Lines longer than the 1024-byte buffer are cut short by snprintf.
    std::snprintf(line, sizeof line, "%-33s table %s, %zu rows, [%s] %s=%lld\n", t.file.c_str(), t.table.c_str(),
                  t.rows.size(), t.size_section.c_str(), t.size_key.c_str(), static_cast<long long>(t.size));
    out += line;
    for (const PlannedRow& r : t.rows) {
      std::string flags;
      if (r.shared) flags += " shared";
      if (r.nx_crypt) flags += " nxcrypt";
      // Attributes are shown only when they differ from the default 0x20, and never for deleted
      // rows.
      if (r.file_attrib != kDefaultAttributes && !r.deleted) flags += " attrib=" + std::to_string(r.file_attrib);
      std::snprintf(line, sizeof line, "    %-40s %-12s %-17s %10lld  crc %10u%s\n", r.rel_path_file.c_str(),
                    r.komponente.c_str(), r.version.c_str(), static_cast<long long>(r.file_size), r.crc, flags.c_str());
      out += line;
    }
  }
  for (const PlannedCopy& c : plan.copies) {
    std::snprintf(line, sizeof line, "%-33s from %s%s%s\n", c.target.c_str(), c.source.c_str(),
                  c.note.empty() ? "" : ", ", c.note.c_str());
    out += line;
  }
  for (const std::string& w : plan.warnings) out += "warning: " + w + "\n";
  return out;
}

}  // namespace qv::tools
