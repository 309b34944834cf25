/*
 * Builds a service pack (.KVP) from two medium descriptions, the released one and the new one.
 * Plan runs PlanMedium on both; CheckVersions compares the version keys of their scripts and
 * rewrites the new script; PlanEntries matches rows by table, path and component to choose new,
 * changed, deleted and difference-table entries. For a changed encrypted table file,
 * MakeDifferenceTable writes the changed and removed rows into a scratch table, which is kept only
 * if it zips smaller than the whole file. WritePack writes the script row and one row per entry
 * into a table named after the output, and BuildPack then moves that table into place.
 */
#include "tools/mkkvp.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>

#include "base/crc32.h"
#include "base/encoding.h"
#include "base/ini.h"
#include "base/scramble.h"
#include "medium/medium.h"
#include "servicepack/servicepack.h"
#include "tablestore/tablestore.h"
#include "tools/fsutil.h"
#include "zip/zip.h"

namespace qv::tools {
namespace {

namespace fs = std::filesystem;
namespace field = medium::field;
// Name of the primary index; a difference table can be made only for tables that have it with at
// least one key field.
constexpr char kPrimary[] = "FF$PRIMARY";

Status Invalid(const std::string& text) { return Status(kInvalidArgument, text); }

// Upper-cased and joined with \x01, so matching ignores letter case. For example, table "install",
// path "Bin\a.exe" and component "Std" give "INSTALL\x01BIN\A.EXE\x01STD".
std::string Key(const std::string& table, const PlannedRow& r) {
  return base::ToUpperText(table) + "\x01" + base::ToUpperText(r.rel_path_file) + "\x01" +
         base::ToUpperText(r.komponente);
}

// File date, path and component are not compared, so a new date alone does not make a row changed.
bool SameFile(const PlannedRow& a, const PlannedRow& b) {
  return a.deleted == b.deleted && a.crc == b.crc && a.file_size == b.file_size && a.version == b.version &&
         a.shared == b.shared && a.nx_crypt == b.nx_crypt && a.file_attrib == b.file_attrib;
}

bool IsTableFile(const PlannedRow& r) { return r.nx_crypt && base::EndsWithIgnoreCase(r.rel_path_file, ".nx1"); }

// Swaps the last four characters for ".nxd": "Data\K.nx1" becomes "Data\K.nxd". It is called only
// on .nx1 paths.
std::string DiffName(const std::string& rel) { return rel.substr(0, rel.size() - 4) + ".nxd"; }

// The part after the last '\' or '/', or the whole string when it has neither.
std::string Leaf(const std::string& rel) {
  std::size_t p = rel.find_last_of("\\/");
  return p == std::string::npos ? rel : rel.substr(p + 1);
}

// A scratch folder removed with the object.
struct WorkFolder {
  std::string path;
  // Clears anything left under the path before creating it again. Errors are ignored here and show
  // up when the folder is used.
  explicit WorkFolder(const std::string& p) : path(p) {
    std::error_code ec;
    fs::remove_all(U8(path), ec);
    fs::create_directories(U8(path), ec);
  }
  ~WorkFolder() {
    std::error_code ec;
    fs::remove_all(U8(path), ec);
  }
};

// For example, "out\SP1.KVP" gives "out\SP1.KVP.~mkkvp". With no output, a folder under the system
// temp directory is used.
std::string WorkFolderFor(const std::string& output) {
  std::string base = output.empty() ? U8Str(fs::temp_directory_path() / "mkkvp") : output;
  return base + ".~mkkvp";
}

// The values of every field of the current row, BLOBs by content.
Result<std::vector<ts::Value>> RowValues(ts::Table& t) {
  // One value per dictionary field, in dictionary order. PutRow and key_of index this vector by
  // field position. A null BLOB becomes an empty Value.
  std::vector<ts::Value> out;
  for (const ts::FieldDef& f : t.dictionary().fields) {
    if (ts::IsBlobType(f.type)) {
      auto null = t.IsNull(f.name);
      if (!null.ok()) return null.status();
      if (*null) {
        out.emplace_back();
        continue;
      }
      auto b = t.GetBlob(f.name);
      if (!b.ok()) return b.status();
      out.push_back(ts::Value::Bytes(*b));
    } else {
      auto v = t.Get(f.name);
      if (!v.ok()) return v.status();
      out.push_back(*v);
    }
  }
  return out;
}

// `values` must hold one entry per field of `dict`, in its order. Null entries leave their field
// unset.
Status PutRow(ts::Table& diff, const ts::Dictionary& dict, const std::vector<ts::Value>& values, bool del) {
  Status s = diff.Insert();
  for (std::size_t i = 0; s.ok() && i < dict.fields.size(); ++i) {
    const ts::FieldDef& f = dict.fields[i];
    if (values[i].is_null()) continue;
    s = ts::IsBlobType(f.type) ? diff.SetBlob(f.name, values[i].as_string()) : diff.Set(f.name, values[i]);
  }
  // The delete mark is set on every row: false for inserted or replaced rows, true for key-only
  // deletions.
  if (s.ok()) s = diff.SetBool(servicepack::kDeleteField, del);
  if (s.ok()) s = diff.Post();
  // Cancel ends a failed insert, so the table is not left in insert mode for the next row.
  if (!s.ok()) diff.Cancel();
  return s;
}

struct Zipped {
  std::string bytes;
  std::uint32_t crc = 0;
  std::int64_t size = 0;
};

// Zips one file in memory as the single entry `entry` with the given DOS time. The result is then
// listed again to take the entry's CRC and uncompressed size.
Result<Zipped> ZipOne(const std::string& path, const std::string& entry, std::uint32_t dos_time) {
  auto z = zip::ZipFileToBytes(path, entry, dos_time);
  if (!z.ok()) return z.status();
  auto entries = zip::ListEntries(z->data(), z->size());
  // Anything other than exactly one entry fails the check.
  if (!entries.ok() || entries->size() != 1) return Status(kIoError, path + ": archive could not be checked");
  return Zipped{std::string(z->begin(), z->end()), (*entries)[0].crc, static_cast<std::int64_t>((*entries)[0].size)};
}

// Reads both scripts. Defaults are major 1 and build 0 when a key is missing.
Status CheckVersions(PackPlan& plan, const MediumPlan& released, const MediumPlan& current, const PackOptions& o) {
  base::IniDocument rs = base::IniDocument::ParseAnsi(released.script);
  base::IniDocument cs = base::IniDocument::ParseAnsi(current.script);
  const std::int64_t rmajor = rs.ReadInteger("Program", "MajorProductVersion", 1);
  plan.major = cs.ReadInteger("Program", "MajorProductVersion", 1);
  plan.released_build = rs.ReadInteger("Program", "BuildProductVersion", 0);
  plan.build = cs.ReadInteger("Program", "BuildProductVersion", 0);
  const bool update_pack = cs.ReadBool("Program", "UpdatePack", false);
  // The major versions must be equal.
  if (rmajor != plan.major)
    return Invalid(o.current.description + ": major version " + std::to_string(plan.major) +
                   ", but the released medium " + o.released.description + " has " + std::to_string(rmajor) +
                   " (a service pack stays within one major version)");
  // The build must go up. An equal build passes only with UpdatePack: released 120 and new 120 is
  // refused unless [Program] UpdatePack=1.
  if (plan.build < plan.released_build || (plan.build == plan.released_build && !update_pack))
    return Invalid(o.current.description + ": build " + std::to_string(plan.build) +
                   " is not above the released build " + std::to_string(plan.released_build) +
                   (plan.build == plan.released_build ? " (set [Program] UpdatePack=1 for an update pack)" : ""));
  // The pack names the build it updates unless the script says so itself.
  if (!cs.ValueExists("Program", "MerkerUpdBuildVersion"))
    cs.WriteInteger("Program", "MerkerUpdBuildVersion", plan.released_build);
  // After a beta the pack applies from build - 1 (build 121 gives 120). Otherwise it applies from
  // MerkerUpdBuildVersion, which by now exists, from the script or from the line above.
  plan.updates_build = cs.ReadBool("Program", "MerkerLastWasBeta", false)
                           ? plan.build - 1
                           : cs.ReadInteger("Program", "MerkerUpdBuildVersion", 0);
  // The rewritten script, including any key added above, is what WritePack ships as Install.ins.
  plan.script = cs.SerializeAnsi();
  return Status::Ok();
}

// Decides the entries; difference tables go to `work`.
Status PlanEntries(PackPlan& plan, const MediumPlan& released, const MediumPlan& current, const PackOptions& o,
                   const std::string& work) {
  // Holds pointers into released.tables, so `released` must stay alive and unchanged for the whole
  // call.
  std::map<std::string, const PlannedRow*> old_rows;
  for (const PlannedTable& t : released.tables)
    for (const PlannedRow& r : t.rows) old_rows[Key(t.table, r)] = &r;
  // Every current key is recorded, deleted rows too, so the last loop adds no second deletion for
  // them.
  std::map<std::string, bool> present;
  // Numbers the difference files d1.nx1, d2.nx1 and so on, each with its own scratch folder w1, w2
  // and so on.
  int diff_no = 0;
  for (const PlannedTable& t : current.tables) {
    for (const PlannedRow& r : t.rows) {
      const std::string key = Key(t.table, r);
      present[key] = true;
      auto it = old_rows.find(key);
      const PlannedRow* old = it == old_rows.end() ? nullptr : it->second;
      if (r.deleted && (!old || old->deleted)) continue;  // gone before
      // An unchanged row gives no entry.
      if (old && SameFile(*old, r)) continue;
      PackEntry e;
      e.table = t.table;
      e.row = r;
      e.kind = r.deleted ? PackEntry::kDeleted : old ? PackEntry::kChanged : PackEntry::kNew;
      // A difference table is tried only when both the old and the new row are encrypted .nx1
      // table files and the old one is not deleted.
      if (e.kind == PackEntry::kChanged && IsTableFile(r) && IsTableFile(*old) && !old->deleted) {
        const std::string diff = U8Str(U8(work) / ("d" + std::to_string(++diff_no) + ".nx1"));
        auto counts = MakeDifferenceTable(old->source, r.source, o.table_password,
                                          U8Str(U8(work) / ("w" + std::to_string(diff_no))), diff);
        if (counts.ok()) {
          // Both are zipped with the same date and with the names they would get in the pack, so
          // their sizes can be compared.
          auto dz = ZipOne(diff, Leaf(DiffName(r.rel_path_file)), r.file_date);
          auto fz = ZipOne(r.source, Leaf(r.rel_path_file), r.file_date);
          if (!dz.ok()) return dz.status();
          if (!fz.ok()) return fz.status();
          // The difference wins only when it is strictly smaller: a 40 KB diff against a 300 KB
          // full file becomes kDiff. Otherwise the entry stays kChanged and the whole file is
          // shipped.
          if (dz->bytes.size() < fz->bytes.size()) {
            e.kind = PackEntry::kDiff;
            e.previous = old->source;
            e.inserted = counts->inserted;
            e.deleted = counts->deleted;
            // The source now points to the difference file, while crc and file_size still describe
            // the new whole table.
            e.row.source = diff;
          }
        } else if (counts.status().code() == kUnsupported) {
          plan.warnings.push_back(t.table + "/" + r.rel_path_file + ": " + counts.status().message() +
                                  "; the whole file goes into the pack");
        } else {
          // Any other error stops the planning and names the file.
          return counts.status().WithMessage(r.rel_path_file + ": " + counts.status().message());
        }
      }
      plan.entries.push_back(std::move(e));
    }
  }
  // Files of the released medium that the new one no longer has are deleted by the pack.
  for (const PlannedTable& t : released.tables)
    for (const PlannedRow& r : t.rows) {
      // Rows already deleted in the released medium, and keys the new medium still has, are
      // skipped.
      if (r.deleted || present.count(Key(t.table, r))) continue;
      PackEntry e;
      e.kind = PackEntry::kDeleted;
      e.table = t.table;
      e.row = r;
      // A deletion row carries kDeletedVersion, no source and zeroed data fields; WritePack stores
      // it without data.
      e.row.version = medium::kDeletedVersion;
      e.row.deleted = true;
      e.row.source.clear();
      e.row.crc = 0;
      e.row.file_size = 0;
      e.row.file_attrib = 0;
      e.row.file_date = 0;
      e.row.shared = e.row.nx_crypt = false;
      plan.entries.push_back(std::move(e));
    }
  // Warns only when nothing changed and the build stayed the same, which is the UpdatePack case.
  if (plan.entries.empty() && plan.build == plan.released_build)
    plan.warnings.push_back("the pack brings no files, only the script");
  return Status::Ok();
}

Result<PackPlan> Plan(const PackOptions& o, const std::string& work) {
  MediumOptions ro = o.released, co = o.current;
  // Both media are planned with the pack's table password.
  ro.table_password = co.table_password = o.table_password;
  // The released medium is planned on its own, without a previous medium.
  ro.previous.clear();
  auto released = PlanMedium(ro);
  if (!released.ok()) return released.status().WithMessage("released medium: " + released.status().message());
  auto current = PlanMedium(co);
  if (!current.ok()) return current.status().WithMessage("new medium: " + current.status().message());
  PackPlan plan;
  // Only the new medium's warnings are carried over; the released medium's are dropped.
  plan.warnings = current->warnings;
  if (Status s = CheckVersions(plan, *released, *current, o); !s.ok()) return s;
  if (Status s = PlanEntries(plan, *released, *current, o, work); !s.ok()) return s;
  return plan;
}

// Inserts one archive row. Without `data` the row gets FileSizeZip 0 and no Data BLOB, as deletion
// rows need. Any failure cancels the insert.
Status SetRow(ts::Table& t, const PlannedRow& r, const std::string& rel, const Zipped* data) {
  Status s = t.Insert();
  if (s.ok()) s = t.SetText(field::kRelPathFile, rel);
  if (s.ok()) s = t.SetText(field::kKomponente, r.komponente);
  if (s.ok()) s = t.SetText(field::kVersion, r.version);
  if (s.ok()) s = t.SetBool(field::kSharedFile, r.shared);
  if (s.ok()) s = t.SetBool(field::kNxCrypt, r.nx_crypt);
  // file_date is cast to int32 for the Int32 field.
  if (s.ok()) s = t.SetInt(field::kFileDate, static_cast<std::int32_t>(r.file_date));
  if (s.ok()) s = t.SetInt(field::kFileAttrib, r.file_attrib);
  if (s.ok()) s = t.SetInt(field::kFileSize, r.file_size);
  if (s.ok()) s = t.SetInt(field::kFileSizeZip, data ? static_cast<std::int64_t>(data->bytes.size()) : 0);
  // The CRC is stored as decimal digits of the unsigned value.
  if (s.ok()) s = t.SetText(field::kCrc, std::to_string(r.crc));
  if (s.ok() && data) s = t.SetBlob(field::kData, data->bytes);
  if (s.ok()) s = t.Post();
  if (!s.ok()) t.Cancel();
  return s;
}

Status WritePack(PackPlan& plan, const std::string& folder, const std::string& stem, const std::string& password,
                 const std::string& work) {
  // A database over the staging folder with the "KVP" extension, so the table `stem` becomes the
  // file stem.KVP that BuildPack renames.
  auto db = ts::Database::OpenFolder(folder, "KVP");
  if (!db.ok()) return db.status();
  if (Status s = db->CreateTable(stem, medium::FileRecordDictionary(), password); !s.ok()) return s;
  ts::OpenOptions oo;
  oo.password = password;
  auto t = db->OpenTable(stem, oo);
  if (!t.ok()) return t.status();
  // The script row "install": Install.ins as the medium will hold it.
  const std::string script_file = U8Str(U8(work) / "Install.ins");
  // The script is scrambled line by line, and size and CRC are taken from the scrambled bytes,
  // which are what is stored.
  const std::string scrambled = base::ScrambleLines(plan.script);
  if (Status s = WriteWholeFile(script_file, scrambled); !s.ok()) return s;
  PlannedRow script;
  script.komponente = "install";
  script.version = std::to_string(plan.major) + "." + std::to_string(plan.build);
  script.file_size = static_cast<std::int64_t>(scrambled.size());
  script.crc = base::Crc32Of(scrambled);
  // 0x20 is the Windows archive attribute.
  script.file_attrib = 0x20;
  // A DOS date-time: year, month and day fields in the high bits, time of day zero.
  script.file_date = (46u << 25) | (12u << 21) | (1u << 16);  // 2026-12-01 00:00, reproducible
  auto sz = ZipOne(script_file, "Install.ins", script.file_date);
  if (!sz.ok()) return sz.status();
  // The script row is written before every file row.
  if (Status s = SetRow(**t, script, "Install.ins", &*sz); !s.ok()) return s;
  for (PackEntry& e : plan.entries) {
    Status s;
    if (e.kind == PackEntry::kDeleted) {
      s = SetRow(**t, e.row, e.row.rel_path_file, nullptr);
    } else {
      const bool diff = e.kind == PackEntry::kDiff;
      // Difference entries are stored under their .nxd name; all others keep their path.
      const std::string rel = diff ? DiffName(e.row.rel_path_file) : e.row.rel_path_file;
      auto z = ZipOne(e.row.source, Leaf(rel), e.row.file_date);
      if (!z.ok()) return z.status();
      // Only whole files are checked against the planned CRC and size. A difference row's crc and
      // size describe the new full table, not the diff.
      if (!diff && (z->crc != e.row.crc || z->size != e.row.file_size))
        return Status(kIoError, e.row.source + " changed while the pack was built");
      // The zipped size is recorded on the entry for the caller.
      e.zipped = static_cast<std::int64_t>(z->bytes.size());
      s = SetRow(**t, e.row, rel, &*z);
    }
    if (!s.ok()) return s.WithMessage(e.table + "/" + e.row.rel_path_file + ": " + s.message());
  }
  return Status::Ok();
}

}  // namespace

// The scratch folder is cleared first and removed on return; only diff_file remains. Fails with
// kUnsupported when the table has no FF$PRIMARY keys, when the two structures differ, or when it
// already has the delete field.
Result<DiffCounts> MakeDifferenceTable(const std::string& old_file, const std::string& new_file,
                                       const std::string& password, const std::string& work_folder,
                                       const std::string& diff_file) {
  WorkFolder work(work_folder);
  std::error_code ec;
  // Copies are used, so the tables can be opened under the fixed names a and b.
  fs::copy_file(U8(old_file), U8(work.path) / "a.nx1", ec);
  if (!ec) fs::copy_file(U8(new_file), U8(work.path) / "b.nx1", ec);
  if (ec) return Status(kIoError, "cannot copy " + old_file + ": " + ec.message());
  auto db = ts::Database::OpenFolder(work.path, "nx1");
  if (!db.ok()) return db.status();
  // The new table's dictionary is read first, to check the primary index before either table is
  // opened.
  auto shape = db->GetDictionary("b", password);
  if (!shape.ok()) return shape.status().WithMessage(new_file + ": " + shape.status().message());
  if (shape->IndexIndex(kPrimary) < 0 ||
      shape->indexes[static_cast<std::size_t>(shape->IndexIndex(kPrimary))].keys.empty())
    return Status(kUnsupported, "the table has no primary key FF$PRIMARY");
  ts::OpenOptions oo;
  oo.password = password;
  oo.read_only = true;
  // Both tables are opened read-only on the primary index, so FindKey searches by the primary key.
  oo.index = kPrimary;
  auto a = db->OpenTable("a", oo);
  if (!a.ok()) return a.status().WithMessage(old_file + ": " + a.status().message());
  auto b = db->OpenTable("b", oo);
  if (!b.ok()) return b.status().WithMessage(new_file + ": " + b.status().message());
  const ts::Dictionary& dict = (*b)->dictionary();
  // The rows alone can be shipped only when the whole structure stays: a changed index, key, sort order
  // or locale with the same fields would leave the medium's copy ordered and checked the old way.
  if ((*a)->dictionary() != dict)
    return Status(kUnsupported, "the structure of the table changed (" +
                                    ts::DescribeDifference((*a)->dictionary(), dict) +
                                    "), so no difference table can describe it");
  const ts::IndexDef& primary = dict.indexes[static_cast<std::size_t>(dict.IndexIndex(kPrimary))];
  // A field that already has the delete mark's name would clash with the one added below.
  if (dict.FieldIndex(servicepack::kDeleteField) >= 0)
    return Status(kUnsupported, "the table has a field " + std::string(servicepack::kDeleteField));
  std::vector<int> key_fields;
  // Positions of the key fields in dictionary order, used to pick key values out of RowValues
  // vectors.
  for (const ts::KeyField& k : primary.keys) key_fields.push_back(dict.FieldIndex(k.field));
  // The difference table: the same fields, none required, plus the delete mark; no password.
  ts::Dictionary dd;
  dd.fields = dict.fields;
  // No field is required, so deletion rows that hold only key values can be posted.
  for (ts::FieldDef& f : dd.fields) f.required = false;
  dd.AddField(servicepack::kDeleteField, ts::FieldType::kBoolean);
  // The primary index is copied but made non-unique, and it is the table's default index.
  dd.indexes.push_back(primary);
  dd.indexes.back().unique = false;
  dd.default_index = 0;
  // The difference table gets no password.
  if (Status s = db->CreateTable("d", dd, ""); !s.ok()) return s;
  auto d = db->OpenTable("d", {});
  if (!d.ok()) return d.status();
  DiffCounts counts;
  auto key_of = [&](const std::vector<ts::Value>& row) {
    std::vector<ts::Value> key;
    for (int i : key_fields) key.push_back(row[static_cast<std::size_t>(i)]);
    return key;
  };
  // rows new or changed in b
  for (Status s = (*b)->First(); !(*b)->eof(); s = (*b)->Next()) {
    if (!s.ok()) return s;
    auto row = RowValues(**b);
    if (!row.ok()) return row.status();
    // A match positions `a` on the row with the same key.
    auto found = (*a)->FindKey(key_of(*row));
    if (!found.ok()) return found.status();
    if (*found) {
      auto before = RowValues(**a);
      if (!before.ok()) return before.status();
      // Identical rows are skipped. New or changed rows go in whole with the delete mark false.
      if (*before == *row) continue;
    }
    if (Status st = PutRow(**d, dict, *row, false); !st.ok()) return st;
    ++counts.inserted;
  }
  // rows of a that b no longer has
  for (Status s = (*a)->First(); !(*a)->eof(); s = (*a)->Next()) {
    if (!s.ok()) return s;
    auto row = RowValues(**a);
    if (!row.ok()) return row.status();
    auto found = (*b)->FindKey(key_of(*row));
    if (!found.ok()) return found.status();
    if (*found) continue;
    // Only the key fields are filled; the other entries stay empty, and PutRow leaves those fields
    // unset.
    std::vector<ts::Value> key_only(dict.fields.size());
    for (int i : key_fields) key_only[static_cast<std::size_t>(i)] = (*row)[static_cast<std::size_t>(i)];
    if (Status st = PutRow(**d, dict, key_only, true); !st.ok()) return st;
    ++counts.deleted;
  }
  // All three tables are released before d.nx1 is copied out.
  d->reset();
  a->reset();
  b->reset();
  // An existing diff_file is overwritten.
  fs::copy_file(U8(work.path) / "d.nx1", U8(diff_file), fs::copy_options::overwrite_existing, ec);
  if (ec) return Status(kIoError, "cannot write " + diff_file + ": " + ec.message());
  // For example, 3 rows changed or added and 1 removed give inserted 3 and deleted 1.
  return counts;
}

Result<PackPlan> PlanPack(const PackOptions& options) {
  // The work folder lives only while planning; it and any difference tables in it are removed when
  // this returns.
  WorkFolder work(WorkFolderFor(options.output));
  return Plan(options, work.path);
}

Result<PackPlan> BuildPack(const PackOptions& options) {
  if (options.output.empty()) return Invalid("no output file given");
  const std::string leaf = U8Str(U8(options.output).filename());
  // The leaf must end in ".KVP" in any case and have a stem: "SP.kvp" is accepted, ".KVP" is not.
  if (!base::EndsWithIgnoreCase(leaf, ".KVP") || leaf.size() < 5)
    return Invalid(options.output + ": a service pack is named <name>.KVP");
  std::error_code ec;
  // An existing output is refused unless replace is set.
  if (fs::exists(U8(options.output), ec) && !options.replace)
    return Status(kExists, options.output + " exists; give --replace to build the pack anew");
  WorkFolder work(WorkFolderFor(options.output));
  auto plan = Plan(options, work.path);
  if (!plan.ok()) return plan.status();
  // "SP1.KVP" gives the table name "SP1".
  const std::string stem = leaf.substr(0, leaf.size() - 4);
  const std::string staging = U8Str(U8(work.path) / "pack");
  fs::create_directories(U8(staging), ec);
  if (Status s = WritePack(*plan, staging, stem, options.table_password, work.path); !s.ok()) return s;
  // The finished table file is moved from staging onto the output path. The work folder is removed
  // after this.
  fs::rename(U8(staging) / U8(stem + ".KVP"), U8(options.output), ec);
  if (ec) return Status(kIoError, "cannot write " + options.output + ": " + ec.message());
  // Warnings are passed on only after the pack was written, and only when a warn callback is set.
  for (const std::string& w : plan->warnings)
    if (options.warn) options.warn(w);
  return plan;
}

std::string FormatPackPlan(const PackPlan& plan) {
  std::string out;
  // snprintf truncates any line longer than 1023 characters.
  char line[1024];
  std::snprintf(line, sizeof line,
                "service pack for major version %lld: build %lld -> %lld (applies from build %lld)\n",
                static_cast<long long>(plan.major), static_cast<long long>(plan.released_build),
                static_cast<long long>(plan.build), static_cast<long long>(plan.updates_build));
  out += line;
  // The script row is always listed first, as WritePack writes it.
  out += "    Install.ins                              install      script\n";
  for (const PackEntry& e : plan.entries) {
    std::string what;
    switch (e.kind) {
      case PackEntry::kNew:
        what = "new";
        break;
      case PackEntry::kChanged:
        what = "changed";
        break;
      case PackEntry::kDeleted:
        what = "deleted";
        break;
      case PackEntry::kDiff:
        what = "difference table " + DiffName(e.row.rel_path_file) + " (" + std::to_string(e.inserted) +
               " rows inserted or replaced, " + std::to_string(e.deleted) + " deleted)";
        break;
    }
    std::snprintf(line, sizeof line, "    %-40s %-12s %-8s %s\n", e.row.rel_path_file.c_str(), e.row.komponente.c_str(),
                  e.table.c_str(), what.c_str());
    out += line;
  }
  // Warnings follow after all entries.
  for (const std::string& w : plan.warnings) out += "warning: " + w + "\n";
  return out;
}

}  // namespace qv::tools
