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

using TStringList = std::vector<std::string>;
// Index key fields: name and the number of its dataset field type.
using TIndexFieldList = std::vector<std::pair<std::string, int>>;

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
  TStringList OptionTables, OptionFields;
  bool OptionRangeUse = false;
  std::string OptionRangeIndex;
  TNxiRangeValues OptionRangeValues;
  bool OptionFilterUse = false;
  TStringList OptionFilterLines;

  // Active settings: changed by the views, used by the transfer.
  TStringList SelectedTables, SelectedFields;
  bool UseRange = false;
  std::string RangeIndexName;
  TNxiRangeValues RangeValues;
  bool UseFilter = false;
  TStringList FilterLines;

  bool IsSingleTable() const { return SelectedTables.size() == 1; }
  // The three lists as one text, one element per line.
  std::string GetSelectedTablesText() const;
  void SetSelectedTablesText(const std::string& text);
  std::string GetSelectedFieldsText() const;
  void SetSelectedFieldsText(const std::string& text);
  std::string GetFilterText() const;
  void SetFilterText(const std::string& text);

  void ApplyViewToEngine() { if (Active && OnApplyViewToEngine) OnApplyViewToEngine(); }
  void ApplyEngineToView() { if (OnApplyEngineToView) OnApplyEngineToView(); }
  void SelectTargetTable(const std::string& name) {
    if (Active && OnSelectTargetTable) OnSelectTargetTable(name);
  }

  virtual void SetIsTarget(bool flag) { IsTarget = flag; }
  virtual std::string GetVersionText() { return "Basic Engine Version 2.00"; }
  virtual void ReadTableOption(TStringList& list) { list.clear(); }
  virtual void ReadFieldOption(TStringList& list) { list.clear(); }
  virtual void GetIndexFields(const std::string& indexName, TIndexFieldList& list);
  virtual void WriteEvent(std::uint8_t /*kind*/, const std::string& /*text*/, double /*time*/) {}
  // Stores events that WriteEvent keeps back in its open group (see TNxiNexusEngine).
  virtual void FlushEvents() {}
  virtual bool Initialize() { return BaseInitialize(); }
  virtual void WriteParameters(TStringList& lines);
  virtual void GetTableNames(TStringList& /*list*/) {}
  virtual bool OpenBrowseTable(const std::string& /*name*/) { return false; }
  virtual void GetIndexNames(const std::string& table, TStringList& list);
  virtual void GetFieldNames(const std::string& /*table*/, TStringList& /*list*/) {}
  virtual bool CheckConnection() { return false; }
  virtual void GetTransferTables(TStringList& /*list*/, bool /*automatic*/) {}
  virtual std::string GetTargetTableName(const std::string& source) { return source; }
  virtual void GetTransferFields(const std::string& /*table*/, TStringList& /*list*/) {}
  virtual std::string GetSingleTableName() { return std::string(); }
  virtual bool TableExists(const std::string& /*name*/) { return false; }
  virtual bool EmptyTable(const std::string& /*name*/) { return false; }
  virtual bool DeleteTable(const std::string& /*name*/) { return false; }
  virtual bool RepairTable(const std::string& /*name*/) { return false; }
  virtual bool OpenTransferTable(const std::string& /*name*/) { return false; }
  virtual const std::vector<TNxiFieldDef>* GetTransferFieldDefs() { return nullptr; }
  virtual const std::vector<TNxiIndexDef>* GetTransferIndexDefs() { return nullptr; }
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

 protected:
  // Steps shared by every engine's Initialize: take tables, range, filter and fields from the options.
  bool BaseInitialize();
  TNxiCommandLineParser& Options;
};

// Reads ri, rs and re into range values (start/end exclusive, index name, up to 16 fields).
void ReadRangeOptions(const TNxiCommandLineParser& options, TNxiRangeValues& values);

class TNxiBasicStructureConverter : public TNxiBasicObject {
 public:
  const std::vector<TNxiFieldDef>* SourceFieldDefs = nullptr;
  const std::vector<TNxiIndexDef>* SourceIndexDefs = nullptr;
  const TStringList* FieldList = nullptr;  // not owned
  std::string TargetTableName;
  std::vector<bool> FieldSelected;
  TStringList IndexFieldNames;
  bool ConvertIndexes = true;
  std::string PrimaryIndexSubstitute, SecondaryIndexSubstitute;
  int Locale = 0x400;
  bool IgnoreCase = false, IgnoreWidth = false, UseStringSort = true, IgnoreKanaType = false,
       IgnoreSymbols = false, IgnoreNonSpace = false;
  TNxiBasicDataEngine* SourceEngine = nullptr;
  TNxiBasicDataEngine* TargetEngine = nullptr;

  virtual bool ConvertTable(TNxiBasicDataEngine* /*sourceEngine*/, const std::string& /*sourceTable*/,
                            const TStringList& /*fieldList*/, const std::string& /*targetTable*/,
                            TNxiBasicDataEngine* /*targetEngine*/) {
    return false;
  }
  // FieldSelected[i] = the name of source field i is in the field list (case-insensitive).
  void MarkSelectedFields();
};

// Parameter-file helpers shared by the writers.
// "# === <title> " padded with '=' to 61 characters.
std::string SectionLine(const std::string& title);

}  // namespace qv::converter
