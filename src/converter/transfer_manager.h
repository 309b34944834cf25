// Runs a conversion: checks both databases, configures the structure converter and the data mover, walks the
// source tables, creates, empties or keeps each target table, copies, repairs and retries, and counts.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "converter/basic_data_engine.h"
#include "converter/data_mover.h"

namespace qv::converter {

enum TNxiTransferType : int { nttMerge = 0, nttReplace = 1, nttDuplicate = 2, nttLayout = 3 };
enum TNxiStringHandling : int { nshSource = 0, nshNull = 1, nshEmpty = 2 };

// "nttMerge" ...; a value outside the enumeration gives "".
std::string TransferTypeName(int type);
std::string StringHandlingName(int handling);
// The position of the name (case-insensitive) or -1.
int TransferTypeFromName(const std::string& name);
int StringHandlingFromName(const std::string& name);
// Captions of the parameter view.
const char* TransferTypeCaption(int type);
const char* StringHandlingCaption(int handling);

struct TNxiTransferSettings {
  int TransferType = nttMerge;
  int StringHandling = nshSource;
  std::string BlockSizeValue = "100";
  std::string BlockSizeUnit = "Record(s)";
  std::string IndexSubstitutes = "NX$PRIMARY;NX$INDEX";
  std::string Language = "Process Default Language";
  std::string Sorting = "Sorting Default";
  int Locale = 0x400;
  bool IgnoreCase = false, IgnoreWidth = false, UseStringSort = true, IgnoreKanaType = false,
       IgnoreSymbols = false, IgnoreNonSpace = false;
  bool ConvertIndexes = true;
};

class TNxiTransferManager : public TNxiBasicObject {
 public:
  TNxiTransferManager(TNxiCommandLineParser& options, TNxiBasicDataEngine* source, TNxiBasicDataEngine* target,
                      TNxiBasicStructureConverter* converter, TNxiBasicDataMover* mover);

  TNxiTransferSettings OptionSettings;  // as read from the options
  TNxiTransferSettings Settings;        // active
  bool NoWait = false;

  // Run state.
  TStringList TableList, FieldList;
  long long TableCount = 0, SucceededCount = 0, FailedCount = 0;
  std::string SourceTableName, TargetTableName;
  std::function<void()> OnApplyViewToManager, OnApplyManagerToView;

  // Creates the display of an automatic run (the batch display); set by the program.
  std::function<std::unique_ptr<TNxiDisplayHook>()> CreateBatchDisplay;

  bool ReadOptions();
  // Automatic mode: the whole run under the batch display.
  void RunBatch();
  void RunInteractive();
  bool CheckEnvironment();
  bool TransferTables();
  bool TransferTable();
  void WriteParameters(TStringList& lines);
  bool IsAutoMode() const { return Options.GetBoolean("auto"); }
  void ApplyViewToManager() { if (OnApplyViewToManager) OnApplyViewToManager(); }
  // Makes `hook` the display hook of the five objects.
  void SetHooks(TNxiDisplayHook* hook);

  bool LastRunCancelled() const { return cancelled_; }

 private:
  TNxiCommandLineParser& Options;
  TNxiBasicDataEngine* SourceEngine;
  TNxiBasicDataEngine* TargetEngine;
  TNxiBasicStructureConverter* StructureConverter;
  TNxiBasicDataMover* DataMover;
  bool cancelled_ = false;
};

}  // namespace qv::converter
