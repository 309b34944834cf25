// In-memory engine for tests of the transfer logic: tables of rows, unique keys, transactions by snapshot,
// and injectable faults.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "converter/basic_data_engine.h"

namespace qv::converter::testing {

// Storage shared by the engine, which owns it in its map, and every MemDataset opened on it. A
// uniqueField of -1 turns the key check in Post off.
struct MemTable {
  std::vector<TNxiFieldDef> fields;
  std::vector<std::vector<TNxiValue>> rows;
  int uniqueField = -1;  // field whose values must be unique
  // The last value handed out. Post pre-increments it, so after SetAutoIncValue(500) the next
  // generated value is 501.
  std::int64_t autoInc = 0;
  // When set, OpenVerifyDataset returns nullptr for this table.
  bool failVerifyRead = false;
  bool corruptOnPost = false;  // stores a changed text: the verification must notice
  bool cutTextOnSet = false;   // the field keeps only 3 characters of a text, silently
};

// A cursor over one MemTable that it does not own. Reading walks rows by pos_. Insert, SetField
// and Post build a row in buffer_ and append it. GetField returns the buffer while inserting and
// right after Post, and the table row at pos_ otherwise.
class MemDataset : public TNxiDataset {
 public:
  MemDataset(MemTable* t, int failPostAt) : t_(t), failPostAt_(failPostAt) {}
  const std::vector<TNxiFieldDef>& Fields() const override { return t_->fields; }
  std::int64_t RecordCount() override { return static_cast<std::int64_t>(t_->rows.size()); }
  bool Eof() override { return pos_ >= t_->rows.size(); }
  // Clearing posted_ sends GetField back to the stored rows after a Post.
  void Next() override {
    ++pos_;
    posted_ = false;
  }
  // Nothing checks bounds: pos_ must be below the row count unless a record is being inserted or
  // was just posted.
  TNxiValue GetField(int i) override { return inserting_ || posted_ ? buffer_[i] : t_->rows[pos_][i]; }
  // The buffer gets one NULL per field of the table, so SetField before the first Insert would
  // index an empty vector.
  void Insert() override {
    buffer_.assign(t_->fields.size(), TNxiValue::Null());
    inserting_ = true;
    posted_ = false;
  }
  // The value is converted by the target field's type. Integer kinds go through AsInteger, and a
  // smallint outside -32768..32767 (70000, say) throws EConvertError. Text kinds go through AsText
  // and, with cutTextOnSet, "Kunde 1" becomes "Kun". Other types are stored unchanged, and NULL is
  // always kept.
  void SetField(int i, const TNxiValue& v) override {
    TFieldType type = t_->fields[i].DataType;
    if (v.IsNull()) {
      buffer_[i] = v;
    } else if (type == TFieldType::ftInteger || type == TFieldType::ftSmallint || type == TFieldType::ftAutoInc) {
      std::int64_t x = v.AsInteger();
      if (type == TFieldType::ftSmallint && (x < -32768 || x > 32767)) throw EConvertError("out of range");
      buffer_[i] = TNxiValue::Int(x);
    } else if (type == TFieldType::ftString || type == TFieldType::ftMemo) {
      buffer_[i] = TNxiValue::Text(t_->cutTextOnSet ? v.AsText().substr(0, 3) : v.AsText());
    } else {
      buffer_[i] = v;
    }
  }
  // The order of steps is: count, injected failure, key check, auto-increment fill, append,
  // corruption. The failing post throws before the append, so its record never reaches the table.
  // posts_ counts per dataset, so the Nth post is counted from the moment the table was opened.
  void Post() override {
    ++posts_;
    if (failPostAt_ > 0 && posts_ == failPostAt_) throw EDatabaseError(13005, "disk broke");
    // Only the integer member i of the key is compared. A stored row whose key is NULL never
    // clashes.
    if (t_->uniqueField >= 0)
      for (const auto& r : t_->rows)
        if (r[t_->uniqueField].i == buffer_[t_->uniqueField].i && !r[t_->uniqueField].IsNull())
          throw EDatabaseError(kKeyViolation, "Schlüsselverletzung");
    // Only a NULL auto-increment value is replaced. An explicit value is stored as given and
    // leaves autoInc untouched.
    for (size_t i = 0; i < t_->fields.size(); ++i)
      if (t_->fields[i].DataType == TFieldType::ftAutoInc && buffer_[i].IsNull())
        buffer_[i] = TNxiValue::Int(++t_->autoInc);
    t_->rows.push_back(buffer_);
    posted_ = true;
    // The change is made to the stored row after posted_ is set, so GetField right after Post
    // still returns the unchanged buffer, while a later read of the table sees each text with "?"
    // appended.
    if (t_->corruptOnPost)
      for (auto& v : t_->rows.back())
        if (v.kind == TNxiValue::vText) v.s += "?";
    inserting_ = false;
  }
  // Nothing is appended, and the buffer stays as it was until the next Insert.
  void Cancel() override { inserting_ = false; }

 private:
  // Points into a std::map node, which stays valid while other tables are added, but not after
  // this table is erased.
  MemTable* t_;
  size_t pos_ = 0;
  std::vector<TNxiValue> buffer_;
  bool inserting_ = false;
  bool posted_ = false;  // after Post the posted record is the current one
  // Copied from the engine when the table is opened, so a later change to MemEngine::failPostAt
  // affects only datasets opened afterwards.
  int failPostAt_;
  int posts_ = 0;
};

// An engine over a map of named tables. It holds at most one open transfer dataset, and
// transactions work on the table that was opened last. StartTransaction copies that table's rows
// and Rollback puts the copy back. Commit keeps whatever was posted.
class MemEngine : public TNxiBasicDataEngine {
 public:
  explicit MemEngine(TNxiCommandLineParser& o) : TNxiBasicDataEngine(o) {}
  std::map<std::string, MemTable> tables;
  int failPostAt = 0;        // the Nth post of the next transfer fails (not a key violation)
  bool repairResult = true;  // result of RepairTable
  int repairs = 0;
  bool connectionOk = true;
  std::int64_t autoIncSet = -1;

  bool CheckConnection() override { return connectionOk; }
  // IsTarget picks the target's option names ("nt", "nf") or the source's ("ft", "ff").
  void ReadTableOption(std::vector<std::string>& l) override { l = Options.GetValues(IsTarget ? "nt" : "ft"); }
  void ReadFieldOption(std::vector<std::string>& l) override { l = Options.GetValues(IsTarget ? "nf" : "ff"); }
  // In automatic mode with nothing selected, every table is listed, in the map's sorted name
  // order.
  void GetTransferTables(std::vector<std::string>& list, bool automatic) override {
    list = SelectedTables;
    if (automatic && list.empty())
      for (auto& [n, t] : tables) list.push_back(n);
  }
  void GetTransferFields(const std::string& table, std::vector<std::string>& list) override {
    list.clear();
    auto it = tables.find(table);
    if (it == tables.end()) return;
    // With a single table and selected fields, the selection is returned as given, without
    // checking the names against the table.
    if (IsSingleTable() && !SelectedFields.empty()) {
      list = SelectedFields;
      return;
    }
    for (auto& f : it->second.fields) list.push_back(f.Name);
  }
  bool TableExists(const std::string& n) override { return tables.count(n) > 0; }
  // operator[] creates an empty table with no fields if the name is absent, and the call reports
  // success either way.
  bool EmptyTable(const std::string& n) override {
    tables[n].rows.clear();
    return true;
  }
  bool DeleteTable(const std::string& n) override { return tables.erase(n) > 0; }
  std::function<void()> onRepair;
  // Counts the call and runs onRepair first, so a test can remove a fault before the next copy.
  // The result is just repairResult.
  bool RepairTable(const std::string&) override {
    ++repairs;
    if (onRepair) onRepair();
    return repairResult;
  }
  // Replaces any previously open dataset and records the name that the transaction and
  // auto-increment calls use.
  bool OpenTransferTable(const std::string& n) override {
    auto it = tables.find(n);
    if (it == tables.end()) return false;
    current_ = std::make_unique<MemDataset>(&it->second, failPostAt);
    currentName_ = n;
    return true;
  }
  void CloseTransferTable() override { current_.reset(); }
  TNxiDataset* GetTransferDataset() override { return current_.get(); }
  // Only one snapshot exists, so Rollback restores the rows as they were at the most recent
  // StartTransaction, and blocks committed earlier stay.
  void StartTransaction() override { snapshot_ = tables[currentName_].rows; }
  void Commit() override {}
  void Rollback() override { tables[currentName_].rows = snapshot_; }
  // Keeps the value so tests can read it, and moves the table's counter to it.
  void SetAutoIncValue(std::int64_t v) override {
    autoIncSet = v;
    tables[currentName_].autoInc = v;
  }
  // A fresh dataset on the same table with post failures disabled. It is nullptr when the table is
  // missing or failVerifyRead is set.
  std::unique_ptr<TNxiDataset> OpenVerifyDataset(const std::string& n) override {
    auto it = tables.find(n);
    if (it == tables.end() || it->second.failVerifyRead) return nullptr;
    return std::make_unique<MemDataset>(&it->second, 0);
  }

 private:
  std::unique_ptr<MemDataset> current_;
  std::string currentName_;
  std::vector<std::vector<TNxiValue>> snapshot_;
};

// Creates the target table with the selected source fields.
class MemConverter : public TNxiBasicStructureConverter {
 public:
  int conversions = 0;
  // Both engines are cast to MemEngine without a check, and at() throws if the source table is
  // missing. Fields come in source order, not fieldList order, and the unique marker follows its
  // field to the new position. For example, fields KDNR (unique), NAME and NOTIZ with the list
  // {NOTIZ, KDNR} give KDNR, NOTIZ with uniqueField 0. Any existing target table, rows included,
  // is replaced.
  bool ConvertTable(TNxiBasicDataEngine* source, const std::string& sourceTable,
                    const std::vector<std::string>& fieldList, const std::string& targetTable,
                    TNxiBasicDataEngine* target) override {
    ++conversions;
    auto* s = static_cast<MemEngine*>(source);
    auto* t = static_cast<MemEngine*>(target);
    MemTable table;
    const MemTable& src = s->tables.at(sourceTable);
    for (size_t i = 0; i < src.fields.size(); ++i)
      for (const auto& n : fieldList)
        if (SameText(n, src.fields[i].Name)) {
          table.fields.push_back(src.fields[i]);
          if (static_cast<int>(i) == src.uniqueField) table.uniqueField = static_cast<int>(table.fields.size() - 1);
        }
    t->tables[targetTable] = table;
    return true;
  }
};

}  // namespace qv::converter::testing
