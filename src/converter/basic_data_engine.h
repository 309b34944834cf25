// One side of a conversion (FlashFiler source or table-store target) behind one set of operations, plus the
// base of the structure converters.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "converter/basic_definitions.h"
#include "converter/command_line.h"
#include "converter/dataset.h"
#include "converter/range_values.h"

namespace qv::converter {

// Index key fields: name and the number of its dataset field type.
using IndexKeyFields = std::vector<std::pair<std::string, int>>;

// What a repair of a source table could not carry into its repaired copy.
struct TNxiRepairLosses {
  std::int64_t Records = 0;  // records the source counted but the repair could not salvage
  std::int64_t Blobs = 0;    // BLOBs that could not be read (now null)
  std::int64_t Indexes = 0;  // indexes the repaired copy no longer has
  bool Any() const { return Records > 0 || Blobs > 0 || Indexes > 0; }
};

class TNxiBasicDataEngine : public TNxiBasicObject {
 public:
  explicit TNxiBasicDataEngine(TNxiCommandLineParser& options) : Options(options) {}

  bool IsTarget = false;
  bool RangesSupported = false;
  bool Active = false;
  std::function<void()> OnApplyViewToEngine;
  std::function<void()> OnApplyEngineToView;
  std::function<void(const std::string&)> OnSelectTargetTable;

  // Settings as read from the options at Initialize.
  std::vector<std::string> OptionTables, OptionFields;
  bool OptionRangeUse = false;
  std::string OptionRangeIndex;
  TNxiRangeValues OptionRangeValues;
  bool OptionFilterUse = false;
  std::vector<std::string> OptionFilterLines;

  // Active settings: changed by the views, used by the transfer.
  std::vector<std::string> SelectedTables, SelectedFields;
  bool UseRange = false;
  std::string RangeIndexName;
  TNxiRangeValues RangeValues;
  bool UseFilter = false;
  std::vector<std::string> FilterLines;

  bool IsSingleTable() const { return SelectedTables.size() == 1; }
  // The three lists as one text, one element per line.
  std::string GetSelectedTablesText() const;
  void SetSelectedTablesText(const std::string& text);
  std::string GetSelectedFieldsText() const;
  void SetSelectedFieldsText(const std::string& text);
  std::string GetFilterText() const;
  void SetFilterText(const std::string& text);

  void ApplyViewToEngine() {
    if (Active && OnApplyViewToEngine) OnApplyViewToEngine();
  }
  void ApplyEngineToView() {
    if (OnApplyEngineToView) OnApplyEngineToView();
  }
  void SelectTargetTable(const std::string& name) {
    if (Active && OnSelectTargetTable) OnSelectTargetTable(name);
  }

  virtual void SetIsTarget(bool flag) { IsTarget = flag; }
  virtual std::string GetVersionText() { return "Basic Engine Version 2.00"; }
  virtual void ReadTableOption(std::vector<std::string>& list) { list.clear(); }
  virtual void ReadFieldOption(std::vector<std::string>& list) { list.clear(); }
  virtual void GetIndexFields(const std::string& indexName, IndexKeyFields& list);
  virtual void WriteEvent(std::uint8_t /*kind*/, const std::string& /*text*/, double /*time*/) {}
  // Stores events that WriteEvent keeps back in its open group (see TNxiNexusEngine).
  virtual void FlushEvents() {}
  virtual bool Initialize() { return BaseInitialize(); }
  virtual void WriteParameters(std::vector<std::string>& lines);
  virtual void GetTableNames(std::vector<std::string>& /*list*/) {}
  virtual bool OpenBrowseTable(const std::string& /*name*/) { return false; }
  virtual void GetIndexNames(const std::string& table, std::vector<std::string>& list);
  virtual void GetFieldNames(const std::string& /*table*/, std::vector<std::string>& /*list*/) {}
  virtual bool CheckConnection() { return false; }
  virtual void GetTransferTables(std::vector<std::string>& /*list*/, bool /*automatic*/) {}
  virtual std::string GetTargetTableName(const std::string& source) { return source; }
  virtual void GetTransferFields(const std::string& /*table*/, std::vector<std::string>& /*list*/) {}
  // The one selected table ("" unless exactly one is selected).
  virtual std::string GetSingleTableName() { return IsSingleTable() ? SelectedTables.front() : std::string(); }
  virtual bool TableExists(const std::string& /*name*/) { return false; }
  virtual bool EmptyTable(const std::string& /*name*/) { return false; }
  virtual bool DeleteTable(const std::string& /*name*/) { return false; }
  virtual bool RepairTable(const std::string& /*name*/) { return false; }
  virtual bool OpenTransferTable(const std::string& /*name*/) { return false; }
  // The field and index definitions of the open transfer dataset; nullptr when none is open.
  const std::vector<TNxiFieldDef>* GetTransferFieldDefs();
  const std::vector<TNxiIndexDef>* GetTransferIndexDefs();
  virtual void CloseTransferTable() {}
  virtual void ApplyRestrictions() {}
  virtual void StartTransaction() {}
  virtual void Commit() {}
  virtual void Rollback() {}
  virtual void SetAutoIncValue(std::int64_t /*value*/) {}
  virtual TNxiDataset* GetTransferDataset() { return nullptr; }
  // A separate read-only pass over a table of the transfer database (used to verify a copy); nullptr when
  // the engine cannot offer one.
  virtual std::unique_ptr<TNxiDataset> OpenVerifyDataset(const std::string& /*name*/) { return nullptr; }

  // Source side: the record count the open transfer table's own bookkeeping states (file header), -1 when
  // unknown or when a range or filter restricts the records.
  virtual std::int64_t SourceHeaderRecordCount() { return -1; }
  // Source side: the last auto-increment value the open transfer table handed out (0 when none).
  virtual std::int64_t SourceAutoIncValue() { return 0; }
  // What the last RepairTable could not salvage (reset by every RepairTable).
  TNxiRepairLosses LastRepairLosses;

  // Target side: commits of the open transfer table between these two calls need not reach the disk one by
  // one; EndBulkCopy is the durable point (everything committed is on disk). Each commit stays atomic.
  virtual void BeginBulkCopy() {}
  virtual void EndBulkCopy() {}
  // Target side: a table created by the run is marked incomplete until its copy has run to the end, so that a
  // run after a crash or cancel recognises it and creates it anew. False when the mark cannot be written.
  virtual bool MarkTableIncomplete(const std::string& /*name*/, bool /*incomplete*/) { return true; }
  virtual bool IsTableIncomplete(const std::string& /*name*/) { return false; }
  // Target side: the table exists and holds no record.
  virtual bool IsTableEmpty(const std::string& /*name*/) { return false; }
  // Target side, right after a post of the transfer table failed with a key violation: the unique index
  // and the stored key the record collides with, as a text for an event ("" when unknown). `record` holds the
  // values set into the record, one per target field.
  virtual std::string DescribeKeyCollision(const std::vector<TNxiValue>& /*record*/) { return std::string(); }

 protected:
  // Steps shared by every engine's Initialize: take tables, range, filter and fields from the options.
  bool BaseInitialize();
  TNxiCommandLineParser& Options;
};

// An engine whose databases are reached through server entries, entry 0 being the built-in engine in
// directory mode (the database is a folder). Both converter engines are such engines; they differ in the
// option prefix ('f' FlashFiler: -fs, -fd, -ft, -ff; 'n' table store: -ns, -nd, -nt, -nf), their name in
// texts, the built-in entry's name and the version number.
class TNxiServerEngine : public TNxiBasicDataEngine {
 public:
  TNxiServerEngine(TNxiCommandLineParser& options, char prefix, std::string name, std::string builtInEntry,
                   int version);

  std::string ServerEntryName, DatabaseName;
  std::string OptionServerEntryName, OptionDatabaseName;
  std::vector<std::string> ServerNames;  // display names; entry 0 is the built-in entry
  bool DirectoryMode = true;

  // "<name> Version <version / 10000 with two decimals> ".
  std::string GetVersionText() override;
  void ReadTableOption(std::vector<std::string>& list) override { list = Options.GetValues(Option('t')); }
  void ReadFieldOption(std::vector<std::string>& list) override { list = Options.GetValues(Option('f')); }
  // Searches the servers, takes server entry and database from the options, then the common settings.
  bool Initialize() override;
  // The engine's section: server entry, database, tables; the source side adds its fields and the range
  // and filter, the target side only the fields' heading.
  void WriteParameters(std::vector<std::string>& lines) override;

  // Connection check, first step: the position of ServerEntryName in ServerNames (ignoring case), which also
  // sets DirectoryMode; -1 with the event "Unable to find <name> server ..." when it is not there.
  int FindServerEntry();
  // View side: the entry chosen in the server list and the database chosen on the database page.
  virtual void SelectServer(int index) = 0;
  virtual void SelectDatabase(const std::string& name, bool directoryMode) = 0;
  void GetAliasNames(std::vector<std::string>& list) { list.clear(); }

 protected:
  // Entry 0 only: the legacy transports are gone and the table store has no remote client, so the search
  // adds no entry and sends nothing (with or without -noserver).
  void SearchServers() { ServerNames.assign(1, builtInEntry_); }
  std::string Option(char letter) const { return std::string{prefix_, letter}; }

 private:
  char prefix_;
  std::string name_, builtInEntry_;
  int version_;
};

// Reads ri, rs and re into range values (start/end exclusive, index name, up to 16 fields).
void ReadRangeOptions(const TNxiCommandLineParser& options, TNxiRangeValues& values);

class TNxiBasicStructureConverter : public TNxiBasicObject {
 public:
  const std::vector<TNxiFieldDef>* SourceFieldDefs = nullptr;
  const std::vector<TNxiIndexDef>* SourceIndexDefs = nullptr;
  const std::vector<std::string>* FieldList = nullptr;  // not owned
  std::string TargetTableName;
  std::vector<bool> FieldSelected;
  std::vector<std::string> IndexFieldNames;
  bool ConvertIndexes = true;
  std::string PrimaryIndexSubstitute, SecondaryIndexSubstitute;
  int Locale = 0x400;
  bool IgnoreCase = false, IgnoreWidth = false, UseStringSort = true, IgnoreKanaType = false, IgnoreSymbols = false,
       IgnoreNonSpace = false;
  TNxiBasicDataEngine* SourceEngine = nullptr;
  TNxiBasicDataEngine* TargetEngine = nullptr;

  virtual bool ConvertTable(TNxiBasicDataEngine* /*sourceEngine*/, const std::string& /*sourceTable*/,
                            const std::vector<std::string>& /*fieldList*/, const std::string& /*targetTable*/,
                            TNxiBasicDataEngine* /*targetEngine*/) {
    return false;
  }
  // FieldSelected[i] = sourceFields[i] is in the field list (case-insensitive).
  void MarkSelectedFields(const std::vector<std::string>& sourceFields);
};

// Parameter-file helpers shared by the writers.
// "# === <title> " padded with '=' to 61 characters.
std::string SectionLine(const std::string& title);

}  // namespace qv::converter
