// The source side of every conversion: FlashFiler 2 tables in a folder (directory mode on the built-in
// entry), their fields and indexes, the transfer table with range and filter, and table repair.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "converter/basic_data_engine.h"
#include "ff2/table.h"

namespace qv::converter {

// Display name of the built-in entry (entry 0, directory mode).
inline constexpr const char kFlashFilerBuiltInEntry[] = "Directory Mode (Internal)";

// Dataset type of a FlashFiler field type (as the FlashFiler client reports it).
TFieldType DatasetTypeOfFf2(ff2::FieldType type);
// Whether an 80-bit Extended value (its 10 stored bytes) has an exact binary64 form.
bool ExtendedFitsDouble(const unsigned char raw[10]);
// "fftBoolean", ..., "fftReserved<n>" for codes without a type.
std::string Ff2TypeName(int code);

class TNxiFlashFilerEngine : public TNxiServerEngine {
 public:
  explicit TNxiFlashFilerEngine(TNxiCommandLineParser& options);
  ~TNxiFlashFilerEngine() override;

  void GetTableNames(std::vector<std::string>& list) override;
  bool OpenBrowseTable(const std::string& name) override;
  void GetIndexNames(const std::string& table, std::vector<std::string>& list) override;
  void GetIndexFields(const std::string& indexName, IndexKeyFields& list) override;
  void GetFieldNames(const std::string& table, std::vector<std::string>& list) override;
  bool CheckConnection() override;
  void GetTransferTables(std::vector<std::string>& list, bool automatic) override;
  void GetTransferFields(const std::string& table, std::vector<std::string>& list) override;
  bool TableExists(const std::string& name) override;
  bool EmptyTable(const std::string& name) override;
  bool DeleteTable(const std::string& name) override;
  bool RepairTable(const std::string& name) override;
  bool OpenTransferTable(const std::string& name) override;
  void CloseTransferTable() override;
  void ApplyRestrictions() override;
  TNxiDataset* GetTransferDataset() override;
  std::int64_t SourceHeaderRecordCount() override;
  std::int64_t SourceAutoIncValue() override;

  // The open source table itself; the dictionary converter reads its FlashFiler dictionary.
  ff2::Table* GetTransferTableComponent();

  // View side.
  void SelectServer(int index) override;
  void SelectDatabase(const std::string& name, bool directoryMode) override;

 private:
  class Ff2Dataset;
  std::string TransferFolder() const { return transferFolder_; }

  // Browse connection: the folder chosen in the view and one read-only table.
  std::string browseFolder_;
  std::unique_ptr<ff2::Table> browseTable_;
  std::string browseTableName_;
  // Transfer connection.
  bool transferOpen_ = false;
  std::string transferFolder_;
  std::unique_ptr<Ff2Dataset> transfer_;

  // Repairs never touch the source: RepairTable writes a repaired copy into a work folder of its own
  // (below the temporary folder, removed with the engine or by the next CheckConnection), and the transfer
  // table of that name is read from the copy from then on.
  std::string WorkFolder();
  void RemoveWorkFolder();
  std::string workFolder_;
  std::vector<std::pair<std::string, std::string>> repairedCopies_;  // table name -> copy
};

}  // namespace qv::converter
