// The target side of every conversion: tables of the table store in a folder (directory mode on the
// built-in entry), the transfer table, transactions, and the converter's event table "ImporterEvents".
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "converter/basic_data_engine.h"
#include "tablestore/tablestore.h"

namespace qv::converter {

inline constexpr const char kNexusBuiltInEntry[] = "Directory Mode (Embedded)";
inline constexpr const char kEventTableName[] = "ImporterEvents";

// Dataset type of a table-store field type.
TFieldType DatasetTypeOfStore(ts::FieldType type);
// Converts a converter value for a field of the given type (dates truncated, times taken from the day
// fraction, floats rounded to currency); EConvertError when it cannot.
ts::Value ToStoreValue(const TNxiValue& v, ts::FieldType type);
TNxiValue FromStoreValue(const ts::Value& v);

// The dictionary of the event table.
ts::Dictionary EventTableDictionary();

class TNxiNexusEngine : public TNxiServerEngine {
 public:
  // eventFolder: the folder of the program file, where "ImporterEvents" is kept.
  TNxiNexusEngine(TNxiCommandLineParser& options, std::string eventFolder);
  ~TNxiNexusEngine() override;

  void WriteEvent(std::uint8_t kind, const std::string& text, double time) override;
  void GetTableNames(std::vector<std::string>& list) override;
  bool OpenBrowseTable(const std::string& name) override;
  void GetIndexNames(const std::string& table, std::vector<std::string>& list) override;
  void GetIndexFields(const std::string& indexName, IndexKeyFields& list) override;
  void GetFieldNames(const std::string& table, std::vector<std::string>& list) override;
  bool CheckConnection() override;
  bool TableExists(const std::string& name) override;
  bool EmptyTable(const std::string& name) override;
  bool DeleteTable(const std::string& name) override;
  bool OpenTransferTable(const std::string& name) override;
  void CloseTransferTable() override;
  void StartTransaction() override;
  void Commit() override;
  void Rollback() override;
  void SetAutoIncValue(std::int64_t value) override;
  TNxiDataset* GetTransferDataset() override;
  std::unique_ptr<TNxiDataset> OpenVerifyDataset(const std::string& name) override;
  void BeginBulkCopy() override;
  void EndBulkCopy() override;
  bool MarkTableIncomplete(const std::string& name, bool incomplete) override;
  bool IsTableIncomplete(const std::string& name) override;
  bool IsTableEmpty(const std::string& name) override;
  std::string DescribeKeyCollision(const std::vector<TNxiValue>& record) override;

  // The transfer database (connected by CheckConnection), for the dictionary converter.
  ts::Database* TransferDatabase() { return transferDb_ ? &*transferDb_ : nullptr; }
  bool EventsDisabled() const { return eventsFailed_; }
  // Events are committed in groups (at the latest a quarter second after the first of a group, so a burst of
  // events costs one write to disk); this commits the open group. Also done when the engine ends.
  void FlushEvents() override;

  void SelectServer(int index) override;
  void SelectDatabase(const std::string& name, bool directoryMode) override;

 private:
  class StoreDataset;
  // A table of the transfer database opened read-only, or nullptr.
  std::unique_ptr<ts::Table> OpenForReading(const std::string& name);

  std::string eventFolder_;
  std::optional<ts::Database> eventDb_;
  std::unique_ptr<ts::Table> eventTable_;
  bool eventsFailed_ = false;
  bool eventGroupOpen_ = false;
  std::int64_t eventGroupStartMs_ = 0;

  std::optional<ts::Database> browseDb_;
  std::string browseFolder_;
  std::unique_ptr<ts::Table> browseTable_;
  std::string browseTableName_;

  std::optional<ts::Database> transferDb_;
  std::unique_ptr<StoreDataset> transfer_;
};

}  // namespace qv::converter
