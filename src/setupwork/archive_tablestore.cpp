// Archive tables and product tables through the table store.
#include <memory>

#include "medium/medium.h"
#include "setupwork/setupwork.h"
#include "setupwork/util.h"
#include "tablestore/tablestore.h"

namespace qv::setupwork {
namespace {

namespace field = medium::field;

class TsCursor : public ArchiveCursor {
 public:
  TsCursor(Host& host, std::unique_ptr<ts::Table> table) : host_(host), table_(std::move(table)) {}
  int64_t Count() override {
    auto n = table_->RecordCount();
    return n.ok() ? *n : 0;
  }
  Result<bool> Next(FileRow* row) override {
    Status s = started_ ? table_->Next() : table_->First();
    started_ = true;
    if (!s.ok()) return s;
    if (table_->eof() || !table_->has_record()) return false;
    auto text = [&](const char* f) {
      auto v = table_->GetText(f);
      return v.ok() ? *v : std::string();
    };
    auto num = [&](const char* f) {
      auto v = table_->GetInt(f);
      return v.ok() ? static_cast<int32_t>(*v) : 0;
    };
    auto flag = [&](const char* f) {
      auto v = table_->GetBool(f);
      return v.ok() && *v;
    };
    row->rel_path_file = text(field::kRelPathFile);
    row->komponente = text(field::kKomponente);
    row->version = text(field::kVersion);
    row->crc = text(field::kCrc);
    row->shared_file = flag(field::kSharedFile);
    row->nx_crypt = flag(field::kNxCrypt);
    row->file_date = num(field::kFileDate);
    row->file_attrib = num(field::kFileAttrib);
    row->file_size = num(field::kFileSize);
    row->file_size_zip = num(field::kFileSizeZip);
    return true;
  }
  Status SaveData(const std::string& path) override {
    return table_->ReadBlobToFile(field::kData, host_.NativePath(path));
  }

 private:
  Host& host_;
  std::unique_ptr<ts::Table> table_;
  bool started_ = false;
};

class TsArchives : public ArchiveSource {
 public:
  TsArchives(Host& host, std::string folder, std::string password)
      : host_(host), folder_(std::move(folder)), password_(std::move(password)) {}
  Result<std::unique_ptr<ArchiveCursor>> Open(const std::string& table, const std::string& group) override {
    auto db = ts::Database::OpenFolder(host_.NativePath(folder_), medium::kArchiveExtension);
    if (!db.ok()) return db.status();
    ts::OpenOptions o;
    o.password = password_;
    o.index = medium::kKomponenteIndex;
    o.read_only = true;
    auto t = db->OpenTable(table, o);
    if (!t.ok()) return t.status().WithMessage("Installationsarchiv " + table + ": " + t.status().message());
    if (!group.empty()) {
      ts::KeyRange r;
      r.start.push_back(ts::Value::Text(group));
      r.end.push_back(ts::Value::Text(group));
      Status s = (*t)->SetRange(r);
      if (!s.ok()) return s;
    }
    return std::unique_ptr<ArchiveCursor>(new TsCursor(host_, std::move(*t)));
  }

 private:
  Host& host_;
  std::string folder_;
  std::string password_;
};

std::pair<std::string, std::string> SplitTable(const std::string& native_file) {
  auto p = native_file.find_last_of("/\\");
  std::string folder = p == std::string::npos ? "." : native_file.substr(0, p);
  std::string name = native_file.substr(p == std::string::npos ? 0 : p + 1);
  auto dot = name.find_last_of('.');
  return {folder, dot == std::string::npos ? name : name.substr(0, dot)};
}

class TsTables : public TableInstaller {
 public:
  explicit TsTables(std::string password) : password_(std::move(password)) {}

  // Opens the table's folder with the "nx1" extension. If the table's dictionary has no encryption
  // engine, it rebuilds the table with the default engine under its current password. It then
  // moves the table to password_ unless the table already has it.
  Status EncryptTable(const std::string& table_file, const std::function<void()>& pump) override {
    auto [folder, name] = SplitTable(table_file);
    auto db = ts::Database::OpenFolder(folder, "nx1");
    if (!db.ok()) return db.status();
    // A password is ignored by a table without one, so the table is tried without a password first:
    // trying the table password first would take an unprotected table for a protected one and leave it
    // without its password.
    std::string current;
    auto dict = db->GetDictionary(name, current);
    if (!dict.ok()) {
      current = password_;
      dict = db->GetDictionary(name, current);
      if (!dict.ok()) return dict.status();
    }
    if (dict->encryption_engine.empty()) {
      ts::Dictionary d = *dict;
      d.encryption_engine = ts::kDefaultEncryptionEngine;
      ts::RestructureOptions o;
      o.password = current;
      // Returns true on every report, so pump, when set, runs once per progress step of the
      // restructure.
      o.progress = [&pump](int) {
        if (pump) pump();
        return true;
      };
      Status s = db->Restructure(name, d, o);
      if (!s.ok()) return s;
    }
    // Example: a table found without a password has current empty, so it gets password_. A table
    // already opened with password_ is left as it is.
    if (current != password_) return db->SetTablePassword(name, current, password_);
    return Status::Ok();
  }

  // Merges a diff table into a table, matching records by the table's FF$PRIMARY index. Diff
  // records flagged in $SYS$Delete remove the match. All other diff records update the match or
  // are inserted. Flagged records with no match are skipped.
  Status ApplyDiff(const std::string& table_file, const std::string& diff_file) override {
    auto [folder, name] = SplitTable(table_file);
    auto diff_name = SplitTable(diff_file).second;
    auto db = ts::Database::OpenFolder(folder, "nx1");
    if (!db.ok()) return db.status();
    // The target is opened writable with the primary index, so FindKey searches primary keys. The
    // diff is opened read-only and without a password.
    auto table = db->OpenTable(name, {password_, "FF$PRIMARY", false});
    if (!table.ok()) return table.status();
    auto diff = db->OpenTable(diff_name, {"", "", true});
    if (!diff.ok()) return diff.status();
    ts::Table& t = **table;
    ts::Table& d = **diff;
    const ts::Dictionary& td = t.dictionary();
    int ix = td.IndexIndex("FF$PRIMARY");
    if (ix < 0) return Status::Error(kInvalidArgument, "Tabelle " + name + " hat keinen Primärindex");
    // The key is assembled from the diff record's values for the primary index fields, in index
    // order. So the diff must carry every key field, or Get fails and the merge stops.
    const auto& keys = td.indexes[static_cast<size_t>(ix)].keys;
    for (Status s = d.First(); s.ok() && !d.eof() && d.has_record(); s = d.Next()) {
      std::vector<ts::Value> key;
      for (const auto& k : keys) {
        auto v = d.Get(k.field);
        if (!v.ok()) return v.status();
        key.push_back(*v);
      }
      auto found = t.FindKey(key);
      if (!found.ok()) return found.status();
      auto del = d.GetBool("$SYS$Delete");
      bool deleted = del.ok() && *del;
      Status st;
      // Decision table: found and flagged means delete. Found means edit. Not found and not
      // flagged means insert. Not found and flagged means skip. Delete already leaves the record,
      // so it bypasses the field copy and Post.
      if (*found && deleted) {
        st = t.Delete();
        if (!st.ok()) return st;
        continue;
      }
      if (*found)
        st = t.Edit();
      else if (!deleted)
        st = t.Insert();
      else
        continue;
      if (!st.ok()) return st;
      for (const auto& f : td.fields) {
        // Only fields present in both dictionaries are copied, and the delete flag never is.
        // Fields the diff lacks keep their old value on edit or their default on insert.
        if (base::EqualsIgnoreCase(f.name, "$SYS$Delete") || d.dictionary().FieldIndex(f.name) < 0) continue;
        auto v = d.Get(f.name);
        if (!v.ok()) {
          // Cancel drops the pending edit or insert, so a half-filled record is not left open when
          // the error returns.
          t.Cancel();
          return v.status();
        }
        st = t.Set(f.name, *v);
        if (!st.ok()) {
          t.Cancel();
          return st;
        }
      }
      st = t.Post();
      if (!st.ok()) {
        t.Cancel();
        return st;
      }
    }
    return Status::Ok();
  }

 private:
  std::string password_;
};

}  // namespace

// The folder and password are stored and used on each Open. Nothing is opened here.
std::unique_ptr<ArchiveSource> MakeTableStoreArchives(Host& host, const std::string& source_folder,
                                                      const std::string& table_password) {
  return std::make_unique<TsArchives>(host, source_folder, table_password);
}

std::unique_ptr<TableInstaller> MakeTableStoreInstaller(const std::string& table_password) {
  return std::make_unique<TsTables>(table_password);
}

}  // namespace qv::setupwork
