/*
 * Applies a service pack to an installation medium folder; the pack is a table whose rows hold
 * zipped files per component plus a scrambled install script. Apply::Run refuses a read-only
 * medium and finishes any interrupted earlier apply. It then stages the pack's script and copies
 * of every affected archive table in a working folder, merges the pack rows into those copies
 * (whole blobs, or difference tables through ApplyDiffTable) and checks the new script. Only then
 * does it flush the staged files, write the journal durably and rename it into place as the commit
 * point, and move each staged file over its target. RecoverServicePack replays a complete journal
 * left by an interrupted run, and ApplyServicePack either finishes the swap or removes the working
 * folder after a failure. ServicePackBuild and OrderServicePacks read each pack's build number so
 * that packs can be applied in build order.
 */
#include "servicepack/servicepack.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "base/crc32.h"
#include "base/encoding.h"
#include "base/scramble.h"
#include "base/text.h"
#include "medium/medium.h"
#include "platform/platform.h"
#include "zip/zip.h"

namespace qv::servicepack {
namespace {

namespace fs = std::filesystem;
namespace field = medium::field;

#ifdef _WIN32
constexpr char kSep = '\\';
#else
constexpr char kSep = '/';
#endif

// Working folder of an apply inside the source folder (same volume, so the swap is a rename) and the
// journal that lists the swap. FORMAT.md describes both.
constexpr char kWorkFolder[] = "~Servicepack";
// Both journal files sit in the source folder beside the working folder; RemoveWork deletes only
// the temporary one, and the journal itself is removed by Run or RecoverServicePack.
constexpr char kJournal[] = "~Servicepack.jnl";
constexpr char kJournalTemp[] = "~Servicepack.jnl.tmp";
// First line of every journal; ParseJournal rejects text that lacks it or lacks the END line, so a
// cut-off journal never leads to a swap.
constexpr char kJournalMagic[] = "QV-SERVICEPACK-SWAP 1";
constexpr char kJournalEnd[] = "END";
constexpr char kScriptName[] = "Install.ins";
// Index used for the archive tables in MergeRows and for the unpacked table in ApplyDiffTable.
constexpr char kPrimaryIndex[] = "FF$PRIMARY";

const char kReadOnlyMessage[] = "Installationsdateien sind schreibgeschützt! Bitte Schreibschutz entfernen!";

fs::path U8(const std::string& p) { return fs::u8path(p); }
std::string U8Str(const fs::path& p) { return p.u8string(); }

// Trailing separators are dropped but one character always stays, e.g. "D:\\medium\\\\" gives
// "D:\\medium", so Join adds exactly one separator.
std::string StripSep(std::string p) {
  while (p.size() > 1 && (p.back() == '/' || p.back() == '\\')) p.pop_back();
  return p;
}
std::string Join(const std::string& folder, const std::string& name) { return StripSep(folder) + kSep + name; }

// File name part of a path with either separator.
std::string LeafOf(const std::string& path) {
  std::size_t p = path.find_last_of("/\\");
  return p == std::string::npos ? path : path.substr(p + 1);
}
// No separator gives "."; a separator at position 0 keeps the root, e.g. "/SP.KVP" gives "/" and
// "a\\SP.KVP" gives "a".
std::string FolderOfFile(const std::string& path) {
  std::size_t p = path.find_last_of("/\\");
  if (p == std::string::npos) return ".";
  return p == 0 ? path.substr(0, 1) : path.substr(0, p);
}
// StemOf and ExtensionOf split at the last dot: "SP.KVP" gives "SP" and "KVP", "SP" gives "SP" and
// "".
std::string StemOf(const std::string& name) {
  std::size_t dot = name.rfind('.');
  return dot == std::string::npos ? name : name.substr(0, dot);
}
std::string ExtensionOf(const std::string& name) {
  std::size_t dot = name.rfind('.');
  return dot == std::string::npos ? "" : name.substr(dot + 1);
}

// The entry of `folder` named `name` ignoring letter case, "" when there is none.
std::string FindIgnoringCase(const std::string& folder, const std::string& name) {
  std::error_code ec;
  for (fs::directory_iterator it(U8(folder), ec), end; !ec && it != end; it.increment(ec)) {
    std::string n = U8Str(it->path().filename());
    if (base::EqualsIgnoreCase(n, name)) return n;
  }
  return "";
}

// Unreadable attributes (for example a missing file) count as read-only, so the caller refuses the
// medium.
bool IsReadOnly(const std::string& path) {
  auto a = platform::Current().GetAttributes(path);
  return !a.ok() || (*a & platform::kAttrReadOnly) != 0;
}

// Clears only the read-only bit and keeps every other attribute; a file whose attributes cannot be
// read is left alone and reported as Ok.
Status ClearReadOnly(const std::string& path) {
  auto a = platform::Current().GetAttributes(path);
  if (!a.ok() || !(*a & platform::kAttrReadOnly)) return Status::Ok();
  return platform::Current().SetAttributes(path, *a & ~static_cast<std::uint32_t>(platform::kAttrReadOnly));
}

Status Failed(int code, const std::string& message) { return Status(code, message); }

// ---- the journal of the swap

struct SwapEntry {
  std::string staged;  // file name in the working folder
  std::string target;  // file name in the source folder
};

// Example: the magic line, then "Install.ins.new<TAB>Install.ins", then END, each line ending in
// LF.
std::string FormatJournal(const std::vector<SwapEntry>& entries) {
  std::string text = std::string(kJournalMagic) + "\n";
  for (const SwapEntry& e : entries) text += e.staged + "\t" + e.target + "\n";
  return text + kJournalEnd + "\n";
}

// The entries of a complete journal; nullopt for a damaged or incomplete one.
std::optional<std::vector<SwapEntry>> ParseJournal(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t pos = 0;
  // Splits at LF; text whose last line has no LF is treated as incomplete, and empty text yields
  // fewer than two lines and is rejected.
  while (pos < text.size()) {
    std::size_t nl = text.find('\n', pos);
    if (nl == std::string::npos) return std::nullopt;  // every line ends with LF, the last one too
    lines.push_back(text.substr(pos, nl - pos));
    pos = nl + 1;
  }
  if (lines.size() < 2 || lines.front() != kJournalMagic || lines.back() != kJournalEnd) return std::nullopt;
  std::vector<SwapEntry> entries;
  // Only the lines between the magic line and END are entries, so a journal of just those two
  // lines parses to an empty list.
  for (std::size_t i = 1; i + 1 < lines.size(); ++i) {
    std::size_t tab = lines[i].find('\t');
    if (tab == std::string::npos) return std::nullopt;
    SwapEntry e{lines[i].substr(0, tab), lines[i].substr(tab + 1)};
    // A name that fails zip::IsPlainFileName rejects the whole journal, not just that entry.
    if (!zip::IsPlainFileName(e.staged) || !zip::IsPlainFileName(e.target)) return std::nullopt;
    entries.push_back(e);
  }
  return entries;
}

// Moves every staged file that is still there over its target. Repeatable: a file already moved is gone
// from the working folder.
Status RunSwap(const std::string& source, const std::vector<SwapEntry>& entries,
               const std::function<bool()>& killed = nullptr) {
  platform::Platform& p = platform::Current();
  const std::string work = Join(source, kWorkFolder);
  for (const SwapEntry& e : entries) {
    const std::string from = Join(work, e.staged), to = Join(source, e.target);
    // A staged file that is gone was already moved by an earlier run, which is what lets
    // RecoverServicePack repeat a swap that stopped halfway.
    if (!p.FileExists(from)) continue;
    // A read-only target is cleared first so ReplaceFile can overwrite it.
    if (p.FileExists(to))
      if (Status s = ClearReadOnly(to); !s.ok()) return s;
    if (Status s = p.ReplaceFile(from, to); !s.ok())
      return s.WithMessage("Datei " + to + " konnte nicht ersetzt werden: " + s.message());
    // Checked after each move, so a test can stop the swap between any two files.
    if (killed && killed()) return Status(kCancelled, "killed");
  }
  return Status::Ok();
}

// Errors are ignored: the working folder or the temporary journal may not exist at all.
void RemoveWork(const std::string& source) {
  std::error_code ec;
  fs::remove_all(U8(Join(source, kWorkFolder)), ec);
  fs::remove(U8(Join(source, kJournalTemp)), ec);
}

// ---- script

// The script in plain text (ANSI) from a scrambled file's content.
base::IniDocument ParseScript(const std::string& scrambled) {
  // ScrambleLines turns the file content into plain text, which is parsed as an ANSI ini document.
  return base::IniDocument::ParseAnsi(base::ScrambleLines(scrambled));
}

std::string PackLabel(const std::string& file) { return file; }

// Example: the current build is 37 and the pack says MerkerUpdBuildVersion 37 and build 40, so
// required is 37 and the check passes. A current build of 35 is refused as too new, and a pack
// build of 37 without UpdatePack is refused with kExists. With MerkerLastWasBeta the required
// build is the pack build minus one (40 gives 39). Missing keys read as major 1 and build 0.
Status CheckBuilds(const std::string& file, const base::IniDocument& pack, const base::IniDocument& current) {
  const std::int64_t pack_major = pack.ReadInteger("Program", "MajorProductVersion", 1);
  const std::int64_t pack_build = pack.ReadInteger("Program", "BuildProductVersion", 0);
  const std::int64_t upd_build = pack.ReadInteger("Program", "MerkerUpdBuildVersion", 0);
  const bool update_pack = pack.ReadBool("Program", "UpdatePack", false);
  const bool last_was_beta = pack.ReadBool("Program", "MerkerLastWasBeta", false);
  const std::int64_t major = current.ReadInteger("Program", "MajorProductVersion", 1);
  const std::int64_t build = current.ReadInteger("Program", "BuildProductVersion", 0);
  const std::string label = PackLabel(file);
  if (pack_major != major)
    return Failed(kInvalidArgument, "Servicepack " + label + " ist zu dieser Version nicht kompatibel!");
  const std::int64_t required = last_was_beta ? pack_build - 1 : upd_build;
  auto builds = [&](const char* what) {
    return "Servicepack " + label + what + "(Aktuelles Build: " + std::to_string(build) + "\n" +
           "Servicepack updatet Build " + std::to_string(required) + " auf Build " + std::to_string(pack_build) + ")" +
           "\n" + "Bitte beachten Sie die richtige Reihenfolge der Servicepacks.";
  };
  if (build < required) return Failed(kInvalidArgument, builds(" ist für diese Version zu neu!\n"));
  if (pack_build < build || (pack_build == build && !update_pack))
    return Failed(kExists, builds(" ist in dieser Version bereits enthalten!\n"));
  return Status::Ok();
}

// The pack belongs to this product: the script's ProductID and AppRegPathKey (mkkvp copies them from the
// new medium's script) equal the medium's.
Status CheckIdentity(const std::string& file, const base::IniDocument& pack, const base::IniDocument& current) {
  // Values are trimmed and compared ignoring case; a key missing on both sides compares as two
  // empty strings and passes.
  for (const char* key : {"ProductID", "AppRegPathKey"}) {
    const std::string mine = base::Trim(current.ReadString("Program", key, ""));
    const std::string theirs = base::Trim(pack.ReadString("Program", key, ""));
    if (!base::EqualsIgnoreCase(mine, theirs))
      return Failed(kInvalidArgument, "Servicepack " + PackLabel(file) + " gehört zu einem anderen Produkt!\n(" + key +
                                          ": \"" + theirs + "\", erwartet \"" + mine + "\")");
  }
  return Status::Ok();
}

// ---- copying fields

constexpr const char* kCopiedFields[] = {field::kVersion,    field::kSharedFile, field::kNxCrypt,     field::kFileDate,
                                         field::kFileAttrib, field::kFileSize,   field::kFileSizeZip, field::kCrc};

// A null blob makes the target null; otherwise the data is streamed in 64 KiB chunks, and the
// writer's Close result is the result of the copy.
Status CopyBlob(ts::Table& from, ts::Table& to, const std::string& name) {
  auto null = from.IsNull(name);
  if (!null.ok()) return null.status();
  if (*null) return to.SetNull(name);
  auto reader = from.OpenBlobReader(name);
  if (!reader.ok()) return reader.status();
  auto writer = to.OpenBlobWriter(name);
  if (!writer.ok()) return writer.status();
  std::vector<char> buf(1 << 16);
  for (;;) {
    auto n = (*reader)->Read(buf.data(), buf.size());
    if (!n.ok()) return n.status();
    if (*n == 0) break;
    if (Status s = (*writer)->Write(buf.data(), *n); !s.ok()) return s;
  }
  return (*writer)->Close();
}

// Copies field `name` (any type) of the current rows.
Status CopyField(ts::Table& from, ts::Table& to, const std::string& name, ts::FieldType type) {
  if (ts::IsBlobType(type)) return CopyBlob(from, to, name);
  auto v = from.Get(name);
  if (!v.ok()) return v.status();
  return to.Set(name, *v);
}

ts::FieldType TypeOf(const ts::Table& t, const std::string& name) {
  int i = t.dictionary().FieldIndex(name);
  // An unknown field falls back to kInt32; MergeRow calls this only after checking the field
  // exists in both tables.
  return i < 0 ? ts::FieldType::kInt32 : t.dictionary().fields[static_cast<std::size_t>(i)].type;
}

// ---- one apply

struct PackRow {
  std::string komponente;
  std::string rel_path_file;
};

// One object per apply, driven by Run in a fixed order. OpenPack sets pack_, which StageScript and
// MergeRows read. StageTables fills tables_, which MergeRows and CheckNewScript use, and
// StageScript and StageTables fill swap_, which becomes the journal.
class Apply {
 public:
  Apply(const std::string& pack_file, const ApplyOptions& o)
      : file_(pack_file), o_(o), source_(StripSep(o.source_folder)), work_(Join(source_, kWorkFolder)) {}

  Status Run();
  bool killed() const { return killed_; }

 private:
  // Numbers each checkpoint 1, 2, 3 and so on and asks kill_at about it; once it answers true,
  // killed_ stays true and every later call returns true.
  bool Kill() {
    ++point_;
    if (o_.kill_at && o_.kill_at(point_)) killed_ = true;
    return killed_;
  }
  Status OpenPack();
  Status StageScript();
  Status StageTables(const std::vector<PackRow>& rows);
  Status MergeRows(const std::vector<PackRow>& rows);
  Status MergeRow(ts::Table& local, const PackRow& row);
  Status CheckNewScript();

  const std::string file_;
  // Held by reference, so the options must outlive the Apply object, as they do in
  // ApplyServicePack.
  const ApplyOptions& o_;
  const std::string source_, work_;
  int point_ = 0;
  bool killed_ = false;
  std::unique_ptr<ts::Table> pack_;
  std::optional<ts::Database> pack_db_;
  base::IniDocument pack_script_;
  std::string script_target_;                  // name of Install.ins in the source folder
  // Keys are upper-case so component tables match whatever their spelling; the value is the same
  // file name in the source and working folders.
  std::map<std::string, std::string> tables_;  // upper-case table name -> file name ("" = none)
  std::vector<SwapEntry> swap_;
};

Status Apply::OpenPack() {
  const std::string leaf = LeafOf(file_);
  // The pack's folder is opened as a database whose table type is the file extension, and the stem
  // names the table, e.g. "x\\SP.KVP" gives folder "x", type "KVP" and table "SP".
  auto db = ts::Database::OpenFolder(FolderOfFile(file_), ExtensionOf(leaf));
  if (!db.ok())
    return db.status().WithMessage("Servicepack " + file_ + " kann nicht geöffnet werden: " + db.status().message());
  pack_db_ = *db;
  ts::OpenOptions oo;
  oo.password = o_.table_password;
  // The Komponente index lets StageScript find the script row by the key "install", and MergeRows
  // walk the rows grouped by component.
  oo.index = medium::kKomponenteIndex;
  oo.read_only = true;
  auto t = pack_db_->OpenTable(StemOf(leaf), oo);
  if (!t.ok())
    return t.status().WithMessage("Servicepack " + file_ + " kann nicht geöffnet werden: " + t.status().message());
  const ts::Dictionary& d = (*t)->dictionary();
  // Every later step reads these three fields, so a pack without one of them is refused before
  // anything is staged.
  for (const char* f : {field::kRelPathFile, field::kKomponente, field::kData})
    if (d.FieldIndex(f) < 0)
      return Failed(kCorrupt, "Servicepack " + file_ + " ist beschädigt (Feld " + std::string(f) + " fehlt).");
  pack_ = std::move(*t);
  return Status::Ok();
}

Status Apply::StageScript() {
  auto found = pack_->FindKey({ts::Value::Text("install")});
  if (!found.ok()) return found.status();
  if (!*found) return Failed(kNotFound, "Installationsscript im Servicepack " + file_ + " nicht gefunden!");
  const std::string extract_failed = "Konnte Installationsscript im Servicepack " + file_ + " nicht extrahieren!";
  auto rel = pack_->GetText(field::kRelPathFile);
  auto data = pack_->GetBlob(field::kData);
  if (!rel.ok() || !data.ok()) return Failed(kCorrupt, extract_failed);
  std::string leaf = LeafOf(*rel);
  // The leaf becomes a file name under the working folder, so both the relative path and the leaf
  // must pass their checks before it is used.
  if (!medium::CheckRelPathFile(*rel).ok() || !zip::IsPlainFileName(leaf)) return Failed(kCorrupt, extract_failed);
  const std::string folder = Join(work_, "script");
  std::error_code ec;
  fs::create_directories(U8(folder), ec);
  const std::string script = Join(folder, leaf);
  if (!zip::UnzipEntryFromBytes(data->data(), data->size(), script).ok()) return Failed(kCorrupt, extract_failed);
  auto bytes = platform::Current().ReadWholeFile(script);
  if (!bytes.ok()) return Failed(kIoError, extract_failed);
  pack_script_ = ParseScript(*bytes);

  // A medium without a script still gets one: the target is named Install.ins, and the checks
  // below compare against an empty document.
  script_target_ = FindIgnoringCase(source_, kScriptName);
  std::string current_bytes;
  if (!script_target_.empty()) {
    auto cur = platform::Current().ReadWholeFile(Join(source_, script_target_));
    if (!cur.ok())
      return Failed(kIoError, "Installationsscript " + Join(source_, script_target_) + " ist nicht lesbar.");
    current_bytes = *cur;
  } else {
    script_target_ = kScriptName;
  }
  // With empty current bytes, CheckIdentity passes only if the pack's keys are empty too, and
  // CheckBuilds sees major 1 and build 0.
  const base::IniDocument current = ParseScript(current_bytes);
  if (Status s = CheckIdentity(file_, pack_script_, current); !s.ok()) return s;
  if (Status s = CheckBuilds(file_, pack_script_, current); !s.ok()) return s;
  // The staged script keeps the pack's bytes: unscrambling and scrambling again is the identity.
  const std::string staged = "Install.ins.new";
  if (Status s = platform::Current().ReplaceFile(script, Join(work_, staged)); !s.ok()) return s;
  swap_.push_back({staged, script_target_});
  return Status::Ok();
}

// Copies every archive table that the pack changes into the working folder (or creates it there).
Status Apply::StageTables(const std::vector<PackRow>& rows) {
  auto db = ts::Database::OpenFolder(work_, medium::kArchiveExtension);
  if (!db.ok()) return db.status();
  for (const PackRow& r : rows) {
    std::string table = ComponentTableName(r.komponente, pack_script_);
    std::string key = base::ToUpperText(table);
    if (table.empty() || tables_.count(key)) continue;
    std::string existing = FindIgnoringCase(source_, table + ".dat");
    std::string name = existing;
    if (name.empty()) {
      const medium::FixedArchive* fa = medium::FindFixedArchive(table);
      name = fa ? fa->file : table + ".dat";
    }
    tables_[key] = name;
    if (!existing.empty()) {
      std::error_code ec;
      fs::copy_file(U8(Join(source_, existing)), U8(Join(work_, name)), fs::copy_options::overwrite_existing, ec);
      if (ec)
        return Failed(kIoError, "Datei " + Join(source_, existing) + " konnte nicht kopiert werden: " + ec.message());
      // The copy may carry the read-only attribute, which would block the merge.
      if (Status s = ClearReadOnly(Join(work_, name)); !s.ok()) return s;
    } else {
      if (Status s = db->CreateTable(StemOf(name), medium::FileRecordDictionary(), o_.table_password, false); !s.ok())
        return s;
    }
    // Staged and target names are the same, so the swap moves the table back under its name in the
    // source folder.
    swap_.push_back({name, name});
    if (Kill()) return Status(kCancelled, "killed");
  }
  return Status::Ok();
}

// The medium as it will be after the swap must start: the new script has a [Program] section with the
// product's name, and every archive it gives a size (as the wizard reads them at start-up) and every
// component table with files is on the medium or staged.
Status Apply::CheckNewScript() {
  auto refuse = [&](const std::string& why) {
    return Failed(kInvalidArgument, "Servicepack " + file_ + " wird abgelehnt: " + why +
                                        "\nDas Installationsmedium wurde nicht verändert.");
  };
  if (base::Trim(pack_script_.ReadString("Program", "AppName", "")).empty())
    return refuse("das neue Installationsscript ist nicht lesbar (Abschnitt [Program] mit AppName fehlt).");
  auto present = [&](const std::string& table_file) {
    // An archive counts as present if it is on the medium in any letter case or was staged by this
    // pack (matched by its upper-case stem).
    return !FindIgnoringCase(source_, table_file).empty() || tables_.count(base::ToUpperText(StemOf(table_file))) > 0;
  };
  const std::int64_t verein_count = pack_script_.ReadInteger("Verein", "Count", 0);
  for (const medium::FixedArchive& a : medium::kFixedArchives) {
    // The Verein archive is required only when the new script counts at least one Verein.
    if (std::string(a.section) == "Verein" && verein_count < 1) continue;
    if (pack_script_.ReadInteger(a.section, a.size_key, 0) > 0 && !present(a.file))
      return refuse("das neue Installationsscript verlangt das Archiv " + std::string(a.file) +
                    ", das auf dem Installationsmedium fehlt.");
  }
  for (const std::string& sec : pack_script_.Keys("Komponents")) {
    const std::string komp_file = base::Trim(pack_script_.ReadString(sec, "KompFile", ""));
    // Components without a KompFile or with FilesSize of zero or less need no archive.
    if (komp_file.empty() || pack_script_.ReadInteger(sec, "FilesSize", 0) <= 0) continue;
    if (!present(komp_file + ".dat"))
      return refuse("das neue Installationsscript verlangt das Archiv " + komp_file +
                    ".dat, das auf dem Installationsmedium fehlt.");
  }
  return Status::Ok();
}

// A ".nxd" row holds differences for the ".nx1" row of the same component, e.g.
// "Daten\\Muster.nxd" edits the row keyed "Daten\\Muster.nx1". A found row is edited and a missing
// one inserted, except that a difference for a missing row is ignored. The listed fields are
// copied from the pack, then the data is either copied whole or rebuilt by ApplyDiffTable, which
// also sets the CRC and sizes again from the rebuilt file. The row is then posted, or cancelled on
// any error.
Status Apply::MergeRow(ts::Table& local, const PackRow& row) {
  std::string path = row.rel_path_file;
  const bool is_diff = base::EndsWithIgnoreCase(path, ".nxd");
  const std::string diff_path = path;
  if (is_diff) path = path.substr(0, path.size() - 4) + ".nx1";
  auto found = local.FindKey({ts::Value::Text(path), ts::Value::Text(row.komponente)});
  if (!found.ok()) return found.status();
  if (*found) {
    if (Status s = local.Edit(); !s.ok()) return s;
  } else {
    if (is_diff) return Status::Ok();  // a difference for a table file this medium lacks
    Status s = local.Insert();
    if (s.ok()) s = local.SetText(field::kKomponente, row.komponente);
    if (s.ok()) s = local.SetText(field::kRelPathFile, path);
    if (!s.ok()) return s;
  }
  Status s;
  for (const char* f : kCopiedFields) {
    if (pack_->dictionary().FieldIndex(f) < 0 || local.dictionary().FieldIndex(f) < 0) continue;
    s = CopyField(*pack_, local, f, TypeOf(local, f));
    if (!s.ok()) break;
  }
  if (s.ok()) {
    if (is_diff) {
      s = ApplyDiffTable(*pack_, local, path, diff_path, field::kData, o_.table_password, Join(work_, "diff"));
      if (!s.ok()) {
        // A zip failure keeps its own text in front; any other error is replaced by the general
        // message only. MergeRows recognises both prefixes and adds no row prefix.
        std::string detail = s.message().rfind("Zippen fehlgeschlagen", 0) == 0 ? s.message() + "\n" : "";
        s = s.WithMessage(detail + "Fehler beim Einbauen einer Differenzen-Tabelle (" + diff_path + ")!");
      }
    } else {
      s = CopyBlob(*pack_, local, field::kData);
    }
  }
  if (s.ok()) s = local.Post();
  if (!s.ok()) local.Cancel();
  return s;
}

Status Apply::MergeRows(const std::vector<PackRow>& rows) {
  auto db = ts::Database::OpenFolder(work_, medium::kArchiveExtension);
  if (!db.ok()) return db.status();
  // The total is one more than the staged rows because the loop below also steps over the script
  // row.
  if (o_.progress) o_.progress->Begin(kProgressCaption, static_cast<int>(rows.size()) + 1);
  // Ends the progress display on every return path, errors and kill points included.
  struct EndProgress {
    Progress* p;
    ~EndProgress() {
      if (p) p->End();
    }
  } end_progress{o_.progress};
  std::string last_component;
  bool first = true;
  std::unique_ptr<ts::Table> local;
  // Walks the pack in Komponente order, so each component's rows come together and its table is
  // opened once per run of rows.
  for (Status s = pack_->First(); !pack_->eof(); s = pack_->Next()) {
    if (!s.ok()) return s.WithMessage("Servicepack " + file_ + " ist beschädigt: " + s.message());
    auto komp = pack_->GetText(field::kKomponente);
    auto rel = pack_->GetText(field::kRelPathFile);
    if (!komp.ok() || !rel.ok()) return Failed(kCorrupt, "Servicepack " + file_ + " ist beschädigt.");
    if (!base::EqualsIgnoreCase(*komp, "install")) {
      const PackRow row{*komp, *rel};
      if (first || row.komponente != last_component) {
        first = false;
        last_component = row.komponente;
        // Only one local table is open at a time; a component that maps to no table leaves local
        // empty, and its rows are skipped but still counted.
        local.reset();
        std::string table = ComponentTableName(row.komponente, pack_script_);
        if (!table.empty()) {
          ts::OpenOptions oo;
          oo.password = o_.table_password;
          oo.index = kPrimaryIndex;
          // StageTables has already staged every table this loop can name, so the lookup finds a
          // file in the working folder.
          auto t = db->OpenTable(StemOf(tables_[base::ToUpperText(table)]), oo);
          if (!t.ok()) return t.status();
          local = std::move(*t);
        }
      }
      if (local)
        if (Status m = MergeRow(*local, row); !m.ok()) {
          const bool own = m.message().rfind("Fehler beim", 0) == 0 || m.message().rfind("Zippen", 0) == 0;
          return own ? m : m.WithMessage(row.rel_path_file + " (" + row.komponente + "): " + m.message());
        }
    }
    if (o_.progress) o_.progress->Step();
    if (Kill()) return Status(kCancelled, "killed");
  }
  return Status::Ok();
}

Status Apply::Run() {
  platform::Platform& p = platform::Current();
  // 1. A read-only medium is refused before anything is opened.
  std::string install_dat = FindIgnoringCase(source_, "install.dat");
  // (A folder's read-only attribute means nothing on Windows; an unwritable folder shows when the working
  // folder cannot be created.)
  if (install_dat.empty() || IsReadOnly(Join(source_, install_dat))) return Failed(kAccessDenied, kReadOnlyMessage);
  // Finishes a swap left by an interrupted apply and clears its working folder before new work
  // starts.
  if (Status s = RecoverServicePack(source_); !s.ok()) return s;
  std::error_code ec;
  fs::create_directories(U8(work_), ec);
  // A folder that cannot be created is reported like a read-only medium.
  if (ec) return Failed(kAccessDenied, kReadOnlyMessage);

  if (Status s = OpenPack(); !s.ok()) return s;
  if (Status s = StageScript(); !s.ok()) return s;

  // The rows in index order, without the script.
  std::vector<PackRow> rows;
  // A first pass checks every path before any table is copied, so a bad row refuses the pack
  // before anything is staged.
  for (Status s = pack_->First(); !pack_->eof(); s = pack_->Next()) {
    if (!s.ok()) return s.WithMessage("Servicepack " + file_ + " ist beschädigt: " + s.message());
    auto komp = pack_->GetText(field::kKomponente);
    auto rel = pack_->GetText(field::kRelPathFile);
    if (!komp.ok() || !rel.ok()) return Failed(kCorrupt, "Servicepack " + file_ + " ist beschädigt.");
    if (base::EqualsIgnoreCase(*komp, "install")) continue;
    // The rows become files of every installation from this medium: a path leading out of the base folder
    // refuses the whole pack before anything is staged.
    if (Status bad = medium::CheckRelPathFile(*rel); !bad.ok())
      return bad.WithMessage("Servicepack " + file_ + " wird abgelehnt: " + bad.message());
    rows.push_back({*komp, *rel});
  }
  if (Kill()) return Status(kCancelled, "killed");
  if (Status s = StageTables(rows); !s.ok()) return s;
  if (Status s = MergeRows(rows); !s.ok()) return s;
  if (Status s = CheckNewScript(); !s.ok()) return s;
  // The pack is closed and the scratch folders removed, so the working folder holds only the
  // staged files named in swap_.
  pack_.reset();
  pack_db_.reset();
  std::error_code ec2;
  fs::remove_all(U8(Join(work_, "script")), ec2);
  fs::remove_all(U8(Join(work_, "diff")), ec2);

  // Everything the journal names reaches the disk before the journal does: after a power cut the swap
  // must never move in a file whose content was still in the cache (an empty append flushes a file).
  for (const SwapEntry& e : swap_)
    if (Status s = p.AppendDurable(Join(work_, e.staged), ""); !s.ok())
      return s.WithMessage("Datei " + Join(work_, e.staged) + " konnte nicht gesichert werden: " + s.message());
  // Kill points after the flush, after the temporary journal, after the rename and after each
  // moved file let tests stop the apply at every stage of the commit.
  if (Kill()) return Status(kCancelled, "killed");
  // Commit point: the journal names every file of the new state; written durably, then renamed.
  if (Status s = p.WriteWholeFileDurable(Join(source_, kJournalTemp), FormatJournal(swap_)); !s.ok())
    return s.WithMessage("Journal " + Join(source_, kJournalTemp) + " konnte nicht geschrieben werden: " + s.message());
  if (Kill()) return Status(kCancelled, "killed");
  // The rename makes a complete journal appear at once, so a crash leaves either no journal or a
  // whole one.
  if (Status s = p.ReplaceFile(Join(source_, kJournalTemp), Join(source_, kJournal)); !s.ok()) return s;
  if (Kill()) return Status(kCancelled, "killed");
  // A failure from here on leaves the journal in place, and ApplyServicePack or the next recovery
  // finishes the swap.
  if (Status s = RunSwap(source_, swap_, [this] { return Kill(); }); !s.ok()) return s;
  (void)p.RemoveFile(Join(source_, kJournal));
  RemoveWork(source_);
  return Status::Ok();
}

}  // namespace

// Fixed components map to fixed tables, and any name starting with "Verein" maps to instvv. Other
// names are looked up through the script's component sections, and "" means there is no table.
std::string ComponentTableName(const std::string& component, const base::IniDocument& script) {
  static const std::pair<const char*, const char*> kFixed[] = {
      {"Std", "install"},    {"Net", "instnet"},    {"Client", "instcli"}, {"WinSys", "instwin"},
      {"Common", "instcom"}, {"WinW98", "instw98"}, {"EinAus", "instio"},  {"DBSrv", "instsrv"}};
  for (const auto& [komp, table] : kFixed)
    if (component == komp) return table;
  if (component.compare(0, 6, "Verein") == 0) return "instvv";
  // The component sections: the keys of [Komponents] name them; a list in the form "count" plus the keys
  // "1".."count" (values naming the sections) is read as well.
  std::vector<std::string> sections;
  const std::int64_t count = script.ReadInteger("Komponents", "count", 0);
  for (const std::string& key : script.Keys("Komponents")) {
    auto n = base::ParseInteger(key);
    // Example: with count=2, 1=KompA, 2=KompB and a key Extra, the sections are Extra, KompA and
    // KompB. Numeric keys inside 1..count name sections through their values, so they are skipped
    // as names; numeric keys outside that range count as section names.
    if (base::EqualsIgnoreCase(key, "count") || (count > 0 && n && *n >= 1 && *n <= count)) continue;
    sections.push_back(key);
  }
  for (std::int64_t i = 1; i <= count; ++i) sections.push_back(script.ReadString("Komponents", std::to_string(i), ""));
  std::string result;
  for (const std::string& section : sections)
    if (!section.empty() && script.ReadString(section, "KompName", "") == component)
      result = script.ReadString(section, "KompFile", "");
  return result;
}

// Opens the pack as OpenPack does and unzips the script into a folder named after a fresh temp
// file plus ".d". Both are deleted again before the build number is returned; a missing key reads
// as build 0.
Result<std::int64_t> ServicePackBuild(const std::string& pack_file, const std::string& table_password) {
  const std::string leaf = LeafOf(pack_file);
  auto db = ts::Database::OpenFolder(FolderOfFile(pack_file), ExtensionOf(leaf));
  if (!db.ok()) return db.status();
  ts::OpenOptions oo;
  oo.password = table_password;
  oo.index = medium::kKomponenteIndex;
  oo.read_only = true;
  auto t = db->OpenTable(StemOf(leaf), oo);
  if (!t.ok()) return t.status();
  auto found = (*t)->FindKey({ts::Value::Text("install")});
  if (!found.ok()) return found.status();
  if (!*found) return Failed(kNotFound, "Installationsscript im Servicepack " + pack_file + " nicht gefunden!");
  auto rel = (*t)->GetText(field::kRelPathFile);
  auto data = (*t)->GetBlob(field::kData);
  if (!rel.ok()) return rel.status();
  if (!data.ok()) return data.status();
  const std::string script_leaf = LeafOf(*rel);
  if (!zip::IsPlainFileName(script_leaf)) return Failed(kCorrupt, "Servicepack " + pack_file + " ist beschädigt.");
  platform::Platform& p = platform::Current();
  auto temp = p.TempPath();
  if (!temp.ok()) return temp.status();
  auto unique = p.CreateTempFile(*temp, "KVP");
  if (!unique.ok()) return unique.status();
  const std::string folder = *unique + ".d";
  std::error_code ec;
  fs::create_directories(U8(folder), ec);
  // Starts as an error, so a failed unzip and a failed read end in the same message.
  Result<std::string> bytes = Status(kIoError, "Installationsscript nicht entpackt");
  if (zip::UnzipEntryFromBytes(data->data(), data->size(), Join(folder, script_leaf)).ok())
    bytes = p.ReadWholeFile(Join(folder, script_leaf));
  fs::remove_all(U8(folder), ec);
  (void)p.RemoveFile(*unique);
  if (!bytes.ok())
    return Failed(kCorrupt, "Konnte Installationsscript im Servicepack " + pack_file + " nicht extrahieren!");
  return ParseScript(*bytes).ReadInteger("Program", "BuildProductVersion", 0);
}

// Example: builds A=40, B=38, C unreadable and D=40 give B, A, D, C. The stable sort keeps equal
// builds in input order, and unreadable packs go last in input order.
std::vector<std::string> OrderServicePacks(std::vector<std::string> packs, const std::string& table_password) {
  std::vector<std::pair<std::int64_t, std::string>> known;
  std::vector<std::string> unknown;
  for (const std::string& p : packs) {
    auto build = ServicePackBuild(p, table_password);
    if (build.ok())
      known.emplace_back(*build, p);
    else
      unknown.push_back(p);
  }
  std::stable_sort(known.begin(), known.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::string> out;
  for (auto& k : known) out.push_back(k.second);
  out.insert(out.end(), unknown.begin(), unknown.end());
  return out;
}

Status ApplyServicePack(const std::string& pack_file, const ApplyOptions& options) {
  Apply apply(pack_file, options);
  Status s = apply.Run();
  // Returns without any cleanup so tests see the folder state an ended process would leave.
  if (apply.killed()) return Status(kCancelled, "killed");  // as if the process had ended here
  if (!s.ok()) {
    // Nothing of the new state was swapped in unless the journal exists; then finish the swap.
    std::string source = StripSep(options.source_folder);
    // A failure before the journal existed removes the staged work; after it, recovery completes
    // the swap. A recovery error replaces the result, otherwise the original error is returned
    // even though the swap completed.
    if (platform::Current().FileExists(Join(source, kJournal))) {
      if (Status r = RecoverServicePack(source); !r.ok()) return r;
    } else {
      RemoveWork(source);
    }
  }
  return s;
}

Status RecoverServicePack(const std::string& source_folder) {
  const std::string source = StripSep(source_folder);
  platform::Platform& p = platform::Current();
  const std::string journal = Join(source, kJournal);
  // A readable, complete journal is replayed; a damaged one leads to no swap at all. Either way
  // the journal is deleted and then the working folder removed, but a read or delete failure
  // returns early and keeps the journal.
  if (p.FileExists(journal)) {
    auto text = p.ReadWholeFile(journal);
    if (!text.ok())
      return text.status().WithMessage("Journal " + journal + " ist nicht lesbar: " + text.status().message());
    auto entries = ParseJournal(*text);
    if (entries) {
      if (Status s = RunSwap(source, *entries); !s.ok()) return s;
    }
    if (Status s = p.RemoveFile(journal); !s.ok())
      return s.WithMessage("Journal " + journal + " kann nicht gelöscht werden: " + s.message());
  }
  RemoveWork(source);
  return Status::Ok();
}

// Unzips the difference table from the pack blob and the target row's current table file into the
// working folder, and applies each difference row by the primary key. It then zips the table under
// its original leaf name and stores it with a new CRC and sizes. Example: "Daten\\Muster.nx1" and
// "Daten\\Muster.nxd" give the tables Muster and Muster_diff.
Status ApplyDiffTable(ts::Table& pack, ts::Table& target, const std::string& table_file, const std::string& diff_file,
                      const std::string& blob_field, const std::string& password, const std::string& work_folder) {
  std::error_code ec;
  fs::create_directories(U8(work_folder), ec);
  if (ec) return Failed(kIoError, "Ordner " + work_folder + " kann nicht angelegt werden: " + ec.message());
  const std::string table_leaf = LeafOf(table_file), diff_leaf = LeafOf(diff_file);
  if (!zip::IsPlainFileName(table_leaf) || !zip::IsPlainFileName(diff_leaf))
    return Failed(kInvalidArgument, "ungültiger Dateiname " + table_file);
  const std::string stem = StemOf(table_leaf), diff_stem = stem + "_diff";
  const std::string table_path = Join(work_folder, stem + ".nx1");
  const std::string diff_path = Join(work_folder, diff_stem + ".nx1");
  // Removes the temporary files on every return path; a missing file is ignored.
  struct Cleanup {
    std::vector<std::string> files;
    ~Cleanup() {
      std::error_code e;
      for (const std::string& f : files) fs::remove(U8(f), e);
    }
  } cleanup{{table_path, diff_path, Join(work_folder, diff_leaf)}};

  // 1. the difference table
  auto diff_zip = pack.GetBlob(blob_field);
  if (!diff_zip.ok()) return diff_zip.status();
  const std::string unpacked = Join(work_folder, diff_leaf);
  if (Status s = zip::UnzipEntryFromBytes(diff_zip->data(), diff_zip->size(), unpacked); !s.ok()) return s;
  if (Status s = platform::Current().ReplaceFile(unpacked, diff_path); !s.ok()) return s;
  // 2. the complete table file of the target row
  auto table_zip = target.GetBlob(blob_field);
  if (!table_zip.ok()) return table_zip.status();
  const std::string table_unpacked = Join(work_folder, table_leaf);
  cleanup.files.push_back(table_unpacked);
  if (Status s = zip::UnzipEntryFromBytes(table_zip->data(), table_zip->size(), table_unpacked); !s.ok()) return s;
  // Leaves differing only in the extension's spelling, e.g. "Muster.NX1", are renamed to the
  // lower-case ".nx1" name that the database opens.
  if (table_unpacked != table_path)
    if (Status s = platform::Current().ReplaceFile(table_unpacked, table_path); !s.ok()) return s;

  // 3./4. merge
  {
    // The block closes both tables and the database before the table file is zipped.
    auto db = ts::Database::OpenFolder(work_folder, "nx1");
    if (!db.ok()) return db.status();
    ts::OpenOptions to;
    to.password = password;
    to.index = kPrimaryIndex;
    auto table = db->OpenTable(stem, to);
    if (!table.ok()) return table.status();
    // The difference table opens with default options: no password and no index given.
    auto diff = db->OpenTable(diff_stem, {});
    if (!diff.ok()) return diff.status();
    ts::Table& t = **table;
    ts::Table& d = **diff;
    const ts::Dictionary& td = t.dictionary();
    int pi = td.IndexIndex(kPrimaryIndex);
    if (pi < 0) return Failed(kCorrupt, table_leaf + ": Index FF$PRIMARY fehlt");
    std::vector<std::string> keys;
    for (const ts::KeyField& k : td.indexes[static_cast<std::size_t>(pi)].keys) keys.push_back(k.field);
    if (keys.empty()) return Failed(kCorrupt, table_leaf + ": Index FF$PRIMARY hat keine Schlüsselfelder");
    for (const std::string& k : keys)
      if (d.dictionary().FieldIndex(k) < 0)
        return Failed(kCorrupt, diff_leaf + ": Schlüsselfeld " + k + " fehlt in der Differenzen-Tabelle");
    if (d.dictionary().FieldIndex(kDeleteField) < 0)
      return Failed(kCorrupt, diff_leaf + ": Feld " + std::string(kDeleteField) + " fehlt");
    for (Status s = d.First(); !d.eof(); s = d.Next()) {
      if (!s.ok()) return s;
      std::vector<ts::Value> key;
      for (const std::string& k : keys) {
        auto v = d.Get(k);
        if (!v.ok()) return v.status();
        key.push_back(*v);
      }
      auto del = d.GetBool(kDeleteField);
      if (!del.ok()) return del.status();
      auto found = t.FindKey(key);
      if (!found.ok()) return found.status();
      // Found and flagged for deletion removes the row; flagged but missing changes nothing;
      // otherwise the row is edited or inserted.
      if (*found && *del) {
        if (Status st = t.Delete(); !st.ok()) return st;
        continue;
      }
      if (*del) continue;  // deleting a row that is not there changes nothing
      Status st = *found ? t.Edit() : t.Insert();
      for (const ts::FieldDef& f : td.fields) {
        if (!st.ok()) break;
        // The delete flag is never copied; fields the difference table lacks keep the target's
        // value on edit.
        if (base::EqualsIgnoreCase(f.name, kDeleteField) || d.dictionary().FieldIndex(f.name) < 0) continue;
        st = CopyField(d, t, f.name, f.type);
      }
      if (st.ok()) st = t.Post();
      if (!st.ok()) {
        t.Cancel();
        return st;
      }
    }
  }

  // 5. pack the rebuilt table file (named as in the original archive)
  auto new_zip = zip::ZipFileToBytes(table_path, table_leaf);
  if (!new_zip.ok()) return new_zip.status().WithMessage("Zippen fehlgeschlagen: " + table_file);
  // 6. store it and renew the checks of the row
  Status s =
      target.SetBlob(blob_field, std::string_view(reinterpret_cast<const char*>(new_zip->data()), new_zip->size()));
  if (!s.ok()) return s;
  const ts::Dictionary& tdict = target.dictionary();
  if (tdict.FieldIndex(field::kCrc) >= 0) {
    // The CRC of the rebuilt, unzipped file is stored as decimal text; a size that cannot be read
    // is simply not updated.
    auto crc = base::Crc32OfFile(table_path);
    if (!crc.ok()) return crc.status();
    if (Status st = target.SetText(field::kCrc, std::to_string(*crc)); !st.ok()) return st;
  }
  if (tdict.FieldIndex(field::kFileSize) >= 0) {
    auto size = fs::file_size(U8(table_path), ec);
    if (!ec)
      if (Status st = target.SetInt(field::kFileSize, static_cast<std::int64_t>(size)); !st.ok()) return st;
  }
  if (tdict.FieldIndex(field::kFileSizeZip) >= 0)
    if (Status st = target.SetInt(field::kFileSizeZip, static_cast<std::int64_t>(new_zip->size())); !st.ok()) return st;
  return Status::Ok();
}

}  // namespace qv::servicepack
