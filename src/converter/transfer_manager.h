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

// Exit codes of an automatic run (the setup wizard's migration relies on them; see README.md).
enum TNxiExitCode : int {
  kExitConverted = 0,     // every table converted and verified (also: no table to convert)
  kExitUnexpected = 1,    // an error escaped the run (the program's own last resort)
  kExitWithLosses = 2,    // no table failed, but at least one was converted with reported losses
  kExitTablesFailed = 3,  // at least one table failed or did not verify
  kExitCancelled = 4,     // the user cancelled the run
  kExitNotReachable = 5,  // the source or target database could not be reached; nothing was converted
};

struct TNxiTransferSettings {
  int TransferType = nttMerge;
  int StringHandling = nshSource;
  std::string BlockSizeValue = "100";
  std::string BlockSizeUnit = "Record(s)";
  std::string IndexSubstitutes = "NX$PRIMARY;NX$INDEX";
  std::string Language = "Process Default Language";
  std::string Sorting = "Sorting Default";
  int Locale = 0x400;
  bool IgnoreCase = false, IgnoreWidth = false, UseStringSort = true, IgnoreKanaType = false, IgnoreSymbols = false,
       IgnoreNonSpace = false;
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
  std::vector<std::string> TableList, FieldList;
  long long TableCount = 0, SucceededCount = 0, FailedCount = 0;
  long long LossCount = 0;  // tables converted with reported losses (neither successful nor failed)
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
  void WriteParameters(std::vector<std::string>& lines);
  bool IsAutoMode() const { return Options.GetBoolean("auto"); }
  void ApplyViewToManager() {
    if (OnApplyViewToManager) OnApplyViewToManager();
  }
  // Makes `hook` the display hook of the five objects.
  void SetHooks(TNxiDisplayHook* hook);

  bool LastRunCancelled() const { return cancelled_; }
  // Exit code of the last RunBatch (TNxiExitCode).
  int AutomaticExitCode() const { return exitCode_; }

 private:
  TNxiCommandLineParser& Options;
  TNxiBasicDataEngine* SourceEngine;
  TNxiBasicDataEngine* TargetEngine;
  TNxiBasicStructureConverter* StructureConverter;
  TNxiBasicDataMover* DataMover;
  bool cancelled_ = false;
  bool lastTableLosses_ = false;  // the last TransferTable succeeded with losses
  int exitCode_ = kExitNotReachable;
};

}  // namespace qv::converter
